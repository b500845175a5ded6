#pragma once

#include "app/window/core/MainWindowSource.h"
#include "app/window/core/WindowEnvironment.h"

#include <QStringList>

namespace veltrano::test {

// A scripted update controller, host controller, launcher and account controller that records
// every call. The update prompt follows the controller's rule: none for a version already prompted.
class FakeMainWindowSource final : public MainWindowSource {
    Q_OBJECT
public:
    bool required = false;
    bool waiting = false;
    bool unread = false;
    bool downloaded = false;
    std::optional<qint64> availableCode;
    std::optional<qint64> promptedCode;
    bool startupOpened = true;
    bool startupChecking = false;
    bool startable = true;
    QList<DesktopAgent> agentList;
    std::optional<QString> message;
    std::optional<QString> notice;
    std::optional<QString> account;
    bool needsSignIn = false;
    bool pendingClaim = false;
    int claims = 0;
    QStringList calls;

    void publish() { Q_EMIT changed(); }

    bool updateRequired() const override { return required; }
    bool updateWaiting() const override { return waiting; }
    bool updateBlocksInteraction() const override { return required || waiting; }
    bool updateUnread() const override { return unread; }
    bool updateDownloaded() const override { return downloaded; }
    std::optional<qint64> ordinaryPromptCode() const override
    {
        if (required || !availableCode || availableCode == promptedCode)
            return std::nullopt;
        return availableCode;
    }
    void markUpdatesSeen() override
    {
        calls.append("markSeen");
        unread = false;
        publish();
    }
    void markPrompted(qint64 versionCode) override
    {
        calls.append(QStringLiteral("markPrompted %1").arg(versionCode));
        promptedCode = versionCode;
        publish();
    }
    void checkForUpdates() override { calls.append("check"); }

    bool agentStartupOpened() const override { return startupOpened; }
    bool agentStartupChecking() const override { return startupChecking; }
    bool canStart() const override { return startable; }
    QList<DesktopAgent> agents() const override { return agentList; }
    void refreshInstalledAgents() override { calls.append("refreshInstalledAgents"); }
    std::optional<QString> hostMessage() const override { return message; }
    std::optional<QString> hostNotice() const override { return notice; }

    std::optional<QString> accountId() const override { return account; }
    bool logoutNeedsSignIn() const override { return needsSignIn; }
    bool claimPending() const override { return pendingClaim; }
    int confirmedDeviceClaims() const override { return claims; }
    void clearSignInFeedback() override { calls.append("clearSignInFeedback"); }
};

// The desktop as a test sets it: which window is key and whether the application is active.
class FakeWindowEnvironment final : public WindowEnvironment {
    Q_OBJECT
public:
    bool active = true;
    bool mainShown = true;
    bool mainKey = true;

    bool isApplicationActive() const override { return active; }
    bool isMainWindowShown() const override { return mainShown; }
    bool isMainWindowKey() const override { return mainShown && mainKey; }

    // Another window of the application (an alert) or the main window becomes key.
    void makeKey(bool main)
    {
        mainKey = main;
        Q_EMIT stateChanged();
        Q_EMIT windowBecameKey();
    }
    void activate()
    {
        active = true;
        Q_EMIT stateChanged();
        Q_EMIT applicationBecameActive();
    }
    void deactivate()
    {
        active = false;
        Q_EMIT stateChanged();
    }
};

} // namespace veltrano::test
