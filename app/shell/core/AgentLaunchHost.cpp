/*
 * Adapts the host controller to the launcher's host interface. Snapshots, installation refresh,
 * service start and setup calls pass straight through, the controller's change signal is
 * re-emitted as this object's, and open maps a launch id to the matching controller call.
 */
#include "AgentLaunchHost.h"

#include "app/host/HostController.h"
#include "platform/Logging.h"

namespace veltrano {

VELTRANO_LOGGING_CATEGORY(launchHostLog, "veltrano.shell")

HostControllerLaunchHost::HostControllerLaunchHost(HostController &controller, QObject *parent)
    : AgentLaunchHost(parent), m_controller(controller)
{
    // Signal-to-signal connection, so the launcher only ever listens to this object and still
    // hears every controller change.
    connect(&controller, &HostController::changed, this, &AgentLaunchHost::changed);
}

AgentHostSnapshot HostControllerLaunchHost::snapshot() const
{
    return AgentHostSnapshot::of(m_controller);
}

void HostControllerLaunchHost::refreshInstallations()
{
    m_controller.forgetInstallations();
}

void HostControllerLaunchHost::start()
{
    m_controller.start();
}

void HostControllerLaunchHost::setupClaude()
{
    m_controller.setupClaude();
}

// Only three ids are known. The first passes the controller's outcome through unchanged; the other
// two get a plain bool back, so they can yield only opened or failed, never notYet. Any other id
// is logged and fails.
QCoro::Task<OpenOutcome> HostControllerLaunchHost::open(QString id)
{
    if (id == QLatin1String("claude.terminal")) {
        const OpenOutcome outcome = co_await m_controller.openClaude();
        co_return outcome;
    }
    if (id == QLatin1String("deepseek.desktop")) {
        const bool opened = co_await m_controller.openDeepSeekDesktop(std::nullopt);
        co_return opened ? OpenOutcome::opened : OpenOutcome::failed;
    }
    if (id == QLatin1String("deepseek.terminal")) {
        const bool opened = co_await m_controller.openDeepSeekTerminal();
        co_return opened ? OpenOutcome::opened : OpenOutcome::failed;
    }
    qCWarning(launchHostLog) << "no way to open" << id;
    co_return OpenOutcome::failed;
}

} // namespace veltrano
