#pragma once

#include "app/shell/types/DesktopAgent.h"

#include <QObject>
#include <QString>

#include <optional>

namespace veltrano {

// What the main window's decisions read of the update controller, the host controller, the agent
// launcher and the account controller, and the few operations they call. The application adapts
// the real controllers; tests use a fake.
class MainWindowSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // update controller
    virtual bool updateRequired() const = 0;
    virtual bool updateWaiting() const = 0;
    virtual bool updateBlocksInteraction() const = 0;
    virtual bool updateUnread() const = 0;
    // The package of the available release is already downloaded.
    virtual bool updateDownloaded() const = 0;
    virtual std::optional<qint64> ordinaryPromptCode() const = 0;
    virtual void markUpdatesSeen() = 0;
    virtual void markPrompted(qint64 versionCode) = 0;
    virtual void checkForUpdates() = 0; // a manual check

    // host controller and launcher
    virtual bool agentStartupOpened() const = 0;
    virtual bool agentStartupChecking() const = 0;
    virtual bool canStart() const = 0;
    virtual QList<DesktopAgent> agents() const = 0;
    // The host controller's detection first, then the launcher's.
    virtual void refreshInstalledAgents() = 0;
    virtual std::optional<QString> hostMessage() const = 0; // the launcher's error, else the host's problem
    virtual std::optional<QString> hostNotice() const = 0;

    // account controller
    virtual std::optional<QString> accountId() const = 0;
    virtual bool logoutNeedsSignIn() const = 0;
    virtual bool claimPending() const = 0;
    virtual int confirmedDeviceClaims() const = 0;
    virtual void clearSignInFeedback() = 0;

Q_SIGNALS:
    // Any of the above may have changed.
    void changed();
};

} // namespace veltrano
