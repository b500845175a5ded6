/*
 * Serves the settings page from three places: HostController for the host configuration and for
 * applying a draft, AgentLaunchController for the startup target, and LoginStartup for starting at
 * login. It keeps no state and merges all three change signals into its own, so the page re-reads
 * after any of them.
 */
#include "app/shell/live/LiveSettingsPageSource.h"

#include "app/host/HostController.h"
#include "app/shell/core/AgentLaunchController.h"
#include "app/shell/core/LoginStartup.h"

namespace veltrano {

LiveSettingsPageSource::LiveSettingsPageSource(HostController &controller, AgentLaunchController &launcher,
                                               LoginStartup &loginStartup, QObject *parent)
    : SettingsPageSource(parent), m_controller(controller), m_launcher(launcher), m_loginStartup(loginStartup)
{
    connect(&controller, &HostController::changed, this, &SettingsPageSource::changed);
    connect(&launcher, &AgentLaunchController::changed, this, &SettingsPageSource::changed);
    connect(&loginStartup, &LoginStartup::changed, this, &SettingsPageSource::changed);
}

// Returns by value, so the caller holds a copy that later controller changes do not touch.
HostConfiguration LiveSettingsPageSource::configuration() const
{
    return m_controller.configuration();
}

bool LiveSettingsPageSource::isStopping() const
{
    return m_controller.isStopping();
}

// The controller's result is passed back unchanged, and the draft is not kept here.
bool LiveSettingsPageSource::apply(const HostConfiguration &draft)
{
    return m_controller.apply(draft);
}

QList<AgentLaunchTarget> LiveSettingsPageSource::startupTargets() const
{
    return m_launcher.startupTargets();
}

std::optional<QString> LiveSettingsPageSource::startupTargetID() const
{
    return m_launcher.startupTargetID();
}

// A nullopt id is passed through as well; what it selects is decided by the launcher.
void LiveSettingsPageSource::setStartupTarget(const std::optional<QString> &id)
{
    m_launcher.setStartupTarget(id);
}

void LiveSettingsPageSource::showLauncher()
{
    m_launcher.showLauncher();
}

bool LiveSettingsPageSource::loginEnabled() const
{
    return m_loginStartup.isEnabled();
}

bool LiveSettingsPageSource::loginRequiresApproval() const
{
    return m_loginStartup.requiresApproval();
}

std::optional<QString> LiveSettingsPageSource::loginError() const
{
    return m_loginStartup.error();
}

void LiveSettingsPageSource::setLoginEnabled(bool enabled)
{
    m_loginStartup.setEnabled(enabled);
}

void LiveSettingsPageSource::openLoginSettings()
{
    m_loginStartup.openSettings();
}

} // namespace veltrano
