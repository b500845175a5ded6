/*
 * Declares the MainWindowSource that the main window reads for update, agent startup, host message
 * and account state. It is backed by three controllers that it references but does not own.
 */
#pragma once

#include "app/window/core/MainWindowSource.h"

namespace veltrano {

class AgentLaunchController;
class HostController;
class MacAccountController;

// The main window's source over the application's controllers, which must outlive it.
class LiveMainWindowSource final : public MainWindowSource {
    Q_OBJECT
public:
    // The three controllers must outlive the source; the constructor subscribes to each one's
    // changed signal and to the updater's.
    LiveMainWindowSource(HostController &controller, AgentLaunchController &launcher,
                         MacAccountController &account, QObject *parent = nullptr);

    bool updateRequired() const override;
    bool updateWaiting() const override;
    bool updateBlocksInteraction() const override;
    bool updateUnread() const override;
    bool updateDownloaded() const override;
    std::optional<qint64> ordinaryPromptCode() const override;
    void markUpdatesSeen() override;
    void markPrompted(qint64 versionCode) override;
    void checkForUpdates() override;

    bool agentStartupOpened() const override;
    bool agentStartupChecking() const override;
    bool canStart() const override;
    QList<DesktopAgent> agents() const override;
    void refreshInstalledAgents() override;
    std::optional<QString> hostMessage() const override;
    std::optional<QString> hostNotice() const override;

    std::optional<QString> accountId() const override;
    bool logoutNeedsSignIn() const override;
    bool claimPending() const override;
    int confirmedDeviceClaims() const override;
    void clearSignInFeedback() override;

private:
    // Answers the host, startup and update queries, with the updater reached through it on every
    // call.
    HostController &m_controller;
    AgentLaunchController &m_launcher;
    // Answers the account id, claim and sign-in feedback queries.
    MacAccountController &m_account;
};

} // namespace veltrano
