/*
 * Runs the host service's lifecycle: starting, stopping, pausing, restarting after an unexpected
 * exit, and passing what the status file reports to the Claude, Codex and DeepSeek parts. Each
 * entry point opens a change scope on m_changes so that what it publishes or marks goes out
 * together. Restarts are not started directly: wantService and the supervisor's back-off set
 * m_serviceWanted, and reconcile consumes it, starting only when allowed. The supervisor callbacks
 * launchFailed and serviceExited, and the monitor's monitorPass, feed back into the same state.
 * quitWhenStopped and allowTermination hand the final go-ahead to m_terminationReply.
 */
#include "HostController.h"

#include "HostLogging.h"
#include "platform/Errors.h"
#include "platform/UserDefaults.h"
#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

#include <QMetaObject>

namespace veltrano {

namespace {
// UserDefaults key holding the paused state, written by pauseConnection and resumeConnection.
const QString kPausedKey = QStringLiteral("connectionServicePaused");
} // namespace

void HostController::start()
{
    // A start while a service already runs does nothing, so callers need not check first.
    if (hasService())
        return;
    const auto scope = m_changes.scope();
    // A pending back-off restart is cancelled, and the old problem, notice and status are cleared
    // before any check can fail, so a failed start shows only its own problem.
    m_supervisor.cancelRestart();
    m_changes.publish(m_problem, std::optional<QString>());
    m_changes.publish(m_notice, std::optional<QString>());
    m_changes.publish(m_status, std::optional<HostStatus>());
    try {
        if (!m_configuration.canStart(m_authorizedAccountID))
            throw AppError(QStringLiteral("请先在此 Mac 登录 Veltrano。"));
        if (m_isPaused)
            throw AppError(QStringLiteral("请在「设备」恢复服务。"));
        // Validation and finding the environment, Node and the script all come before the
        // configuration is written and the old status file and log are reset.
        const HostConfiguration valid = m_configuration.validated();
        QProcessEnvironment environment = launchEnvironment();
        const HostCommand host = bundledHost(QStringLiteral("main"));
        m_changes.publish(m_configuration, m_data.writeConfiguration(valid, m_configuration));
        AppData::removeIfPresent(m_data.status());
        // The log is truncated to empty with owner-only permissions for the new run.
        AppData::writePrivate(QByteArray(), m_data.log(), 0600);
        launch(host, valid, std::move(environment));
    } catch (const std::exception &error) {
        // Any failure ends the start here as the published problem. DeepSeek is told of a start,
        // and reconciliation is queued, only on success.
        m_changes.publish(m_problem, std::optional<QString>(describe(error)));
        return;
    }
    m_deepSeek.serviceStarted();
    reconcileSoon(); // the agents' start-up may be due now that the service runs
}

void HostController::reconcileSoon()
{
    // std::exchange sets the flag and returns its old value, so while a pass is queued or running,
    // further calls queue nothing.
    if (std::exchange(m_reconcileQueued, true))
        return;
    QMetaObject::invokeMethod(
        this, [this] { reconcile(); }, Qt::QueuedConnection);
}

void HostController::reconcile()
{
    // What the pass itself asks for (a start asks for the start-up) it decides further down.
    m_reconcileQueued = true;
    const auto scope = m_changes.scope();
    // The wish is consumed even when a start is not allowed now; a later wantService or back-off
    // has to set it again.
    if (std::exchange(m_serviceWanted, false)) {
        m_changes.mark(); // isRestarting
        if (canStart() && !hasService() && !isStopping())
            start();
    }
    // Start-up preparation is offered on every pass, whether or not a start happened.
    m_startup.prepareIfReady();
    m_reconcileQueued = false;
}

void HostController::publishProblem(std::optional<QString> problem)
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_problem, std::move(problem));
}

void HostController::publishNotice(std::optional<QString> notice)
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_notice, std::move(notice));
}

void HostController::launch(const HostCommand &host, const HostConfiguration &valid,
                            QProcessEnvironment environment)
{
    // The resolved Codex path is passed on, or removed, so a value inherited from the base
    // environment cannot reach the service.
    if (const auto codex = agentExecutable(Agent::codex))
        environment.insert(QStringLiteral("VELTRANO_RESOLVED_CODEX_BIN"), *codex);
    else
        environment.remove(QStringLiteral("VELTRANO_RESOLVED_CODEX_BIN"));
    // CODEX_HOME is set only when the local runtime is enabled and has a home; otherwise any
    // inherited value stays.
    if (valid.codexLocalRuntime && valid.codexLocalRuntimeHome)
        environment.insert(QStringLiteral("CODEX_HOME"), *valid.codexLocalRuntimeHome);

    ServiceSupervisor::Launch launch;
    launch.node = host.node;
    // The service reads the configuration file that start has just written.
    launch.arguments = {host.script, QStringLiteral("--config"), m_data.configuration(),
                        QStringLiteral("--desktop-control")};
    launch.environment = std::move(environment);
    launch.logFile = m_data.log();
    // The supervisor calls back from the event loop only, and never after it is gone with us.
    m_supervisor.launch(
        std::move(launch),
        [this](const QString &problem, std::optional<StopAction> stop) { launchFailed(problem, stop); },
        [this](ServiceSupervisor::Exit exit) { serviceExited(exit); });
    m_changes.mark(); // hasService
    m_claude.serviceLaunched();
    // Status polling begins only after the supervisor has taken the launch; launchFailed and
    // serviceExited cancel it.
    m_statusMonitor.start([this] { monitorPass(); });
}

void HostController::launchFailed(const QString &problem, std::optional<StopAction> stop)
{
    const auto scope = m_changes.scope();
    m_statusMonitor.cancel();
    m_changes.mark(); // hasService
    m_changes.publish(m_problem, std::optional<QString>(problem));
    // A quit asked for during the launch waited for an exit that will never come.
    if (stop == StopAction::quit)
        allowTermination();
}

void HostController::stop()
{
    const auto scope = m_changes.scope();
    stop(StopAction::stop);
}

void HostController::stop(StopAction action)
{
    // The restart cancel, the cleared wish and the parts' stop notices happen even without a
    // service, so a stop also cancels a pending restart.
    m_supervisor.cancelRestart();
    m_serviceWanted = false;
    m_claude.stopRequested();
    m_deepSeek.serviceStopping();
    if (!hasService())
        return;
    // A second stop while one is under way passes the new action (for example quit after stop) to
    // the supervisor but does not repeat the notices below.
    const bool wasStopping = isStopping();
    m_supervisor.stop(action);
    if (wasStopping)
        return;
    m_changes.mark(); // isStopping
    m_claude.serviceStopping();
    m_changes.publish(m_notice, std::optional<QString>());
}

void HostController::serviceExited(ServiceSupervisor::Exit exit)
{
    const auto scope = m_changes.scope();
    m_claude.serviceExited();
    // The supervisor has released the service and closed its pipe.
    readStatus();
    // The final status is read before the monitor is cancelled, so an error the service wrote as
    // it exited is still seen below.
    m_statusMonitor.cancel();
    m_deepSeek.serviceExited();
    m_changes.mark(); // hasService, isStopping
    std::optional<QString> statusMessage;
    // The message of an error state in the status file replaces the generic exit text in the
    // problem.
    if (m_status && m_status->state == QLatin1String("error"))
        statusMessage = m_status->message;
    m_changes.publish(m_status, std::optional<HostStatus>());

    // An exit that carries an action was asked for: no problem is shown, and only restart and quit
    // lead anywhere.
    if (exit.action) {
        switch (*exit.action) {
        case StopAction::stop: return;
        case StopAction::restart: wantService(); return;
        case StopAction::quit: allowTermination(); return;
        }
        return;
    }

    m_changes.publish(m_problem,
                      std::optional<QString>(statusMessage.value_or(
                          QStringLiteral("Veltrano 服务已退出（%1）。请查看日志。").arg(exit.status))));
    // An unexpected exit is restarted after the supervisor's back-off, and only while the host may
    // start; a paused or signed-out host stays down.
    if (canStart()) {
        // The back-off's timer is an event of its own: its pass runs at once.
        m_supervisor.scheduleRestart([this] {
            m_serviceWanted = true;
            reconcile();
        });
    }
}

void HostController::allowTermination()
{
    if (m_terminationReply)
        m_terminationReply();
}

void HostController::pauseConnection()
{
    // Only a running service that is not already stopping can be paused.
    if (!hasService() || isStopping())
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_isPaused, true);
    // The paused flag is stored so it outlasts this run; start refuses while it is set.
    m_defaults.setBool(kPausedKey, true);
    stop(StopAction::stop);
}

void HostController::resumeConnection()
{
    if (!m_configuration.canStart(m_authorizedAccountID) || isStopping())
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_isPaused, false);
    m_supervisor.resetBackoff();
    m_defaults.setBool(kPausedKey, false);
    start();
}

void HostController::wantService()
{
    m_serviceWanted = true;
    m_changes.mark(); // isRestarting
    reconcileSoon();
}

// Returns true when the quit must wait for allowTermination, and false when nothing runs and the
// caller may quit now.
bool HostController::quitWhenStopped()
{
    const auto scope = m_changes.scope();
    m_supervisor.cancelRestart();
    m_serviceWanted = false;
    m_claude.quitting();
    if (m_codex.isRestartingDesktop()) {
        // The Codex desktop restart ends first; then the quit goes on as usual.
        m_codex.whenDesktopRestartEnds([this] {
            // On this second run, false means no service is left to stop, so termination is
            // allowed here.
            if (!quitWhenStopped())
                allowTermination();
        });
        return true;
    }
    if (!hasService())
        return false;
    stop(StopAction::quit);
    return true;
}

void HostController::monitorPass()
{
    const auto scope = m_changes.scope();
    // Installations are forgotten on each pass, so the next installations() call looks them up
    // afresh.
    m_installations.forget();
    readStatus();
    m_codex.monitorPass();
    m_claude.prepareClaudeAutomatically();
}

void HostController::readStatus()
{
    auto next = StatusMonitor::read(m_data.status());
    if (!next)
        return; // no file yet, half-written or foreign: the previous status stays
    // The reaction is worked out from the old and new status before the new one is published. The
    // parts' hooks below run on every successful read, whether the status changed or not.
    if (m_status != next) {
        const auto reaction =
            StatusMonitor::react(m_status, *next, claudeSetup().kind() == ClaudeSetup::Kind::failed,
                                 m_codexTerminalLogin.kind() == CodexTerminalLogin::Kind::opened);
        m_changes.publish(m_status, std::move(next));
        m_claude.statusChanged(reaction);
        if (reaction.codexTerminalLoginDone)
            m_changes.publish(m_codexTerminalLogin, CodexTerminalLogin(CodexTerminalLogin::Kind::idle));
    }
    m_deepSeek.statusRead();
    m_codex.statusRead();
    m_claude.endClaudeGraceIfDue();
}

} // namespace veltrano
