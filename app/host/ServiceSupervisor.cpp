/*
 * Runs the host service as a child process and escalates its stop. launch() builds a ChildCommand
 * around a new DesktopHostPipe and hands the start to the m_launch task, whose coroutine
 * starting() either reports a failure or begins reading the pipe. stop() records the StopAction in
 * m_stopAction and queues tasks in m_stopTasks: a "stop" message over the pipe, or a direct
 * terminate, plus a kill after kKillGrace. The exit handler registered in launch() releases the
 * child and pipe, then gives the owner the status and the pending action. scheduleRestart() uses
 * m_started and m_backoff to space the m_restart task.
 */
#include "ServiceSupervisor.h"

#include "HostLogging.h"
#include "platform/Errors.h"

#include <csignal>

namespace veltrano {

ServiceSupervisor::ServiceSupervisor(Clock &clock)
    : m_clock(clock), m_launch(hostLog(), "service launch"), m_restart(hostLog(), "service restart")
{
}

ServiceSupervisor::~ServiceSupervisor()
{
    // Every task whose lambda captures `this` is cancelled before the members it uses are
    // destroyed.
    m_launch.cancel();
    m_restart.cancel();
    for (TaskHandle &task : m_stopTasks)
        task.cancel();
    if (m_pipe)
        m_pipe->close();
    // The ChildProcess ends the service's process group as it goes.
}

void ServiceSupervisor::launch(Launch launch, LaunchFailed onLaunchFailed, std::function<void(Exit)> onExit)
{
    auto pipe = std::make_unique<DesktopHostPipe>(m_clock);
    ChildCommand command;
    command.program = launch.node;
    command.arguments = launch.arguments;
    command.environment = launch.environment;
    command.errorFile = launch.logFile;
    command.descriptors = pipe->childDescriptors();
    command.outputLimit = 0;
    // The service rewrites its files through a temporary file and a rename, and ends cleanly on
    // SIGTERM; a SIGKILL could catch it between the two and leave the temporary file behind.
    command.parentDeathSignal = SIGTERM;

    m_service = std::make_unique<ChildProcess>(m_clock);
    m_pipe = std::move(pipe);
    // A fresh launch has no pending stop. m_started is the instant from which scheduleRestart
    // measures uptime.
    m_stopAction.reset();
    m_started = m_clock.now();
    ChildProcess *service = m_service.get();
    // The handler captures the raw pointer so it can tell whether m_service still holds this
    // child. The service and pipe are moved out before onExit runs, so hasService() is already
    // false inside the callback. `exited` keeps the ChildProcess alive until the handler returns.
    service->onExit([this, service, onExit = std::move(onExit)] {
        if (m_service.get() != service)
            return; // an older child
        // The status is 0 when the child has no exit record. The exchange hands over the pending
        // stop and clears it, so isStopping() is false during onExit.
        const Exit exit{service->exit() ? service->exit()->status() : 0,
                        std::exchange(m_stopAction, std::nullopt)};
        qCDebug(hostLog, "host service exited with status %d", exit.status);
        m_launch.cancel();
        if (const auto pipe = std::move(m_pipe))
            pipe->close();
        const std::unique_ptr<ChildProcess> exited = std::move(m_service);
        onExit(exit);
    });
    m_launch.start([this, command = std::move(command), onLaunchFailed = std::move(onLaunchFailed)](
                       std::stop_token token) mutable -> QCoro::Task<void> {
        return starting(m_service.get(), std::move(command), std::move(onLaunchFailed), std::move(token));
    });
}

QCoro::Task<void> ServiceSupervisor::starting(ChildProcess *service, ChildCommand command,
                                              LaunchFailed onLaunchFailed, std::stop_token token)
{
    // A co_await cannot appear inside a catch handler, so the failure is carried out of it in a
    // flag.
    bool failed = false;
    try {
        co_await service->start(std::move(command), token);
    } catch (const SystemError &error) {
        // A cancelled launch reports nothing.
        if (token.stop_requested())
            co_return;
        qCDebug(hostLog, "host service could not be started (%d)", error.code());
        failed = true;
    }
    if (failed) {
        // The start can fail inside launch() itself; the owner hears of it from the event loop.
        co_await nextTurn(token);
        // The child and pipe are dropped before the callback. The pending stop travels with the
        // failure because no exit will ever carry it.
        m_service.reset();
        m_pipe.reset();
        onLaunchFailed(QStringLiteral("无法启动 Veltrano 服务。"), std::exchange(m_stopAction, std::nullopt));
        co_return;
    }
    if (token.stop_requested())
        co_return;
    qCDebug(hostLog, "host service started, pid %lld", service->pid());
    // The pipe may already be gone if the child exited while it was starting.
    if (m_pipe)
        m_pipe->startReading();
}

bool ServiceSupervisor::stop(StopAction action)
{
    if (!m_service)
        return false;
    // A repeated request queues no new tasks. It only swaps the action, and quit sticks. For
    // example, restart followed by quit gives quit, but quit followed by restart stays quit.
    if (m_stopAction) {
        if (*m_stopAction != StopAction::quit)
            m_stopAction = action;
        return true;
    }
    m_stopAction = action;
    // Finished tasks are pruned so that the list does not grow with every stop.
    m_stopTasks.remove_if([](const TaskHandle &task) { return !task.isRunning(); });
    // Without a live child, only the kill timer is armed.
    if (m_service->hasChild()) {
        if (m_pipe)
            m_stopTasks.emplace_back(hostLog(), "stop request").start([this](std::stop_token token) {
                return requestStop(std::move(token));
            });
        else
            m_service->terminate();
    }
    // The timer captures the pid, so a child launched later is left alone.
    m_stopTasks.emplace_back(hostLog(), "kill after grace")
        .start([this, pid = m_service->pid()](std::stop_token token) {
            return killAfterGrace(pid, std::move(token));
        });
    return true;
}

QCoro::Task<void> ServiceSupervisor::requestStop(std::stop_token token)
{
    const bool stopped = co_await m_pipe->send(QStringLiteral("stop"), std::nullopt, std::nullopt, token);
    if (token.stop_requested())
        co_return;
    // A refusal, or a channel that is already gone, does not stop the child: terminate its group.
    if (!stopped && m_service) {
        qCDebug(hostLog, "host service refused to stop; terminating it");
        m_service->terminate();
    }
}

QCoro::Task<void> ServiceSupervisor::killAfterGrace(qint64 pid, std::stop_token token)
{
    co_await m_clock.sleep(kKillGrace, token);
    if (token.stop_requested())
        co_return;
    // Only the very child that was asked to stop.
    if (m_service && m_service->pid() == pid && m_service->hasChild()) {
        qCDebug(hostLog, "host service still runs %lld s after the stop request; killing it",
                qint64(std::chrono::duration_cast<std::chrono::seconds>(kKillGrace).count()));
        m_service->kill();
    }
}

bool ServiceSupervisor::scheduleRestart(std::function<void()> restart)
{
    // A service that ran 60 s or more before this exit clears the back-off, so only quick exits
    // count. Once failures reaches 3, no restart is scheduled.
    if (m_started && m_clock.now() - *m_started >= kHealthyUptime)
        m_backoff = AgentRecoveryBackoff();
    if (m_backoff.failures >= kQuickRestarts)
        return false;
    const Duration delay = m_backoff.nextDelay();
    m_restart.start([this, delay, restart = std::move(restart)](std::stop_token token) {
        return restartAfter(delay, restart, std::move(token));
    });
    return true;
}

QCoro::Task<void> ServiceSupervisor::restartAfter(Duration delay, std::function<void()> restart,
                                                  std::stop_token token)
{
    co_await m_clock.sleep(delay, token);
    if (!token.stop_requested())
        restart();
}

} // namespace veltrano
