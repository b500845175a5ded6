#pragma once

#include "app/shell/types/DesktopAgent.h"
#include "shared/HostConfiguration.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace veltrano {

// What the settings page reads of the host controller, the agent launcher and the open-at-login
// switch, and the operations it calls. The application adapts the real controllers; tests use a
// fake.
class SettingsPageSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // host controller
    virtual HostConfiguration configuration() const = 0;
    virtual bool isStopping() const = 0;
    // Saves the command paths of `draft`; false with the controller's problem set when it could not.
    virtual bool apply(const HostConfiguration &draft) = 0;

    // launcher
    virtual QList<AgentLaunchTarget> startupTargets() const = 0;
    virtual std::optional<QString> startupTargetID() const = 0;
    virtual void setStartupTarget(const std::optional<QString> &id) = 0;
    virtual void showLauncher() = 0;

    // open at login
    virtual bool loginEnabled() const = 0;
    virtual bool loginRequiresApproval() const = 0;
    virtual std::optional<QString> loginError() const = 0;
    virtual void setLoginEnabled(bool enabled) = 0;
    virtual void openLoginSettings() = 0;

Q_SIGNALS:
    // Any of the above may have changed.
    void changed();
};

} // namespace veltrano
