/*
 * Serves the agents page from two objects. The agent list, preferred agent, notice, launching
 * state and launch actions come from the launch controller. Stopping and login state, handoff,
 * sign-in and preparation go to the host controller. A change in either is re-emitted as the
 * source's change signal, so the page re-reads both.
 */
#include "app/shell/live/LiveAgentsPageSource.h"

#include "app/host/HostController.h"
#include "app/shell/core/AgentLaunchController.h"

#include <QDesktopServices>

namespace veltrano {

LiveAgentsPageSource::LiveAgentsPageSource(HostController &controller, AgentLaunchController &launcher,
                                           QObject *parent)
    : AgentsPageSource(parent), m_controller(controller), m_launcher(launcher)
{
    // Both are connected because the page shows values from each; a change in either becomes one
    // source change.
    connect(&controller, &HostController::changed, this, &AgentsPageSource::changed);
    connect(&launcher, &AgentLaunchController::changed, this, &AgentsPageSource::changed);
}

QList<DesktopAgent> LiveAgentsPageSource::agents() const
{
    return m_launcher.agents();
}

std::optional<QString> LiveAgentsPageSource::preferredAgentID() const
{
    return m_launcher.preferredAgentID();
}

std::optional<QString> LiveAgentsPageSource::deviceConnectionNotice() const
{
    return m_launcher.deviceConnectionNotice();
}

bool LiveAgentsPageSource::isLaunching() const
{
    return m_launcher.isLaunching();
}

// Launches go through the launch controller, which holds the one running launch, not through the
// host controller directly.
void LiveAgentsPageSource::launch(const AgentLaunchTarget &target)
{
    m_launcher.launch(target);
}

void LiveAgentsPageSource::setPreferredAgent(const QString &id)
{
    m_launcher.setPreferredAgent(id);
}

void LiveAgentsPageSource::configureClaude()
{
    m_launcher.configureClaude();
}

bool LiveAgentsPageSource::isStopping() const
{
    return m_controller.isStopping();
}

bool LiveAgentsPageSource::codexLocalRuntime() const
{
    // Reads one flag from the controller's configuration on every call; nothing is cached here.
    return m_controller.configuration().codexLocalRuntime;
}

std::optional<QString> LiveAgentsPageSource::codexLoginProblem() const
{
    return m_controller.codexLoginProblem();
}

bool LiveAgentsPageSource::codexLoginBusy() const
{
    return m_controller.codexLoginBusy();
}

void LiveAgentsPageSource::disableCodexHandoff()
{
    m_controller.disableCodexHandoff();
}

void LiveAgentsPageSource::restartCodexDesktop()
{
    m_controller.restartCodexDesktop();
}

void LiveAgentsPageSource::signIn(Agent agent)
{
    m_controller.signIn(agent);
}

void LiveAgentsPageSource::enableCodexHandoff()
{
    m_controller.enableCodexHandoff();
}

void LiveAgentsPageSource::openCodexLoginSettings()
{
    m_controller.openCodexLoginSettings();
}

void LiveAgentsPageSource::setDeepSeekEnabled(bool enabled)
{
    m_controller.setDeepSeekEnabled(enabled);
}

void LiveAgentsPageSource::retryDeepSeekPreparation()
{
    m_controller.retryDeepSeekPreparation();
}

// Hands the URL to the system's handler; the result is whether Qt could open it.
bool LiveAgentsPageSource::openURL(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace veltrano
