#pragma once

#include "DesktopHostPipe.h"
#include "app/shell/types/AgentRecoveryBackoff.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/TaskHandle.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace veltrano {

// The host service as a child process: its launch with the control pipe and the log, the stop
// request and its escalation (SIGTERM to the whole process group when "stop" fails, SIGKILL 22 s
// after the request; SIGTERM when we die), and the timing of automatic restarts after unexpected
// exits. It decides nothing about the controller's state: the owner hears of launch failures and
// exits through callbacks, always from the event loop. Main thread only.
class ServiceSupervisor {
public:
    // What happens once the child has exited after a requested stop.
    enum class StopAction { stop, restart, quit };

    struct Launch {
        QString node;
        QStringList arguments;
        QProcessEnvironment environment;
        QString logFile; // the child's standard error
    };

    // How the last service ended: its termination status and the stop that was asked for, if any.
    struct Exit {
        int status = 0;
        std::optional<StopAction> action;
    };

    static constexpr Duration kKillGrace = std::chrono::seconds(22);
    static constexpr Duration kHealthyUptime = std::chrono::seconds(60);
    static constexpr int kQuickRestarts = 3;

    // `clock` must outlive the supervisor.
    explicit ServiceSupervisor(Clock &clock);
    // A service that still runs is ended with its whole process group.
    ~ServiceSupervisor();
    ServiceSupervisor(const ServiceSupervisor &) = delete;
    ServiceSupervisor &operator=(const ServiceSupervisor &) = delete;

    // What a launch that failed reports: the text to show and the stop that was asked for in the
    // meantime, which no exit will carry.
    using LaunchFailed = std::function<void(QString, std::optional<StopAction>)>;

    // Starts the child. Throws SystemError when the pipe cannot be made; a child that cannot be
    // executed is reported later through `onLaunchFailed`. `onExit` hears of the child's exit
    // once, after the service has been released.
    void launch(Launch launch, LaunchFailed onLaunchFailed, std::function<void(Exit)> onExit);

    bool hasService() const { return static_cast<bool>(m_service); }
    bool isStopping() const { return m_stopAction.has_value(); }
    // The stop under way starts the service again once the child has exited.
    bool isRestarting() const { return m_stopAction == StopAction::restart; }
    // The process id (and process group) of the running service; 0 without one.
    qint64 pid() const { return m_service ? m_service->pid() : 0; }
    DesktopHostPipe *pipe() const { return m_pipe.get(); }

    // Requests a stop and what follows it. A second request replaces the pending action, except
    // that a pending quit is never replaced. False when no service exists.
    bool stop(StopAction action);

    // Quick failures in a row and the automatic restart after an unexpected exit.
    const AgentRecoveryBackoff &backoff() const { return m_backoff; }
    void resetBackoff() { m_backoff = AgentRecoveryBackoff(); }
    // After an unexpected exit: forgets the failures of a service that ran long enough, then,
    // while fewer than three quick failures happened in a row, calls `restart` after the back-off
    // delay. False when no restart was scheduled.
    bool scheduleRestart(std::function<void()> restart);
    void cancelRestart() { m_restart.cancel(); }
    bool isRestartScheduled() const { return m_restart.isRunning(); }

private:
    QCoro::Task<void> starting(ChildProcess *service, ChildCommand command, LaunchFailed onLaunchFailed,
                               std::stop_token token);
    QCoro::Task<void> requestStop(std::stop_token token);
    QCoro::Task<void> killAfterGrace(qint64 pid, std::stop_token token);
    QCoro::Task<void> restartAfter(Duration delay, std::function<void()> restart, std::stop_token token);

    Clock &m_clock;
    std::unique_ptr<ChildProcess> m_service;
    std::unique_ptr<DesktopHostPipe> m_pipe;
    std::optional<StopAction> m_stopAction;
    std::optional<Clock::Instant> m_started;
    AgentRecoveryBackoff m_backoff;
    TaskHandle m_launch;
    TaskHandle m_restart;
    std::list<TaskHandle> m_stopTasks; // the stop request and the kill after the grace
};

} // namespace veltrano
