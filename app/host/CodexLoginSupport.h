#pragma once

#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace veltrano {

class DesktopHostPipe;

// The host controller's machinery for the Codex login agent and the desktop hand-off: the
// graphical session of this process, the one direct run of the agent, "reloadCodex" requests
// whose reply nobody needs, and the Codex desktop restart task. Callbacks come from the event
// loop and never after the part is gone. Main thread only.
class CodexLoginSupport {
public:
    // How a direct run ended: its exit status (none when killed by a signal), or the problem
    // text when it could not be launched.
    struct RunEnd {
        std::optional<int> status;
        std::optional<QString> launchProblem;
    };
    using RunEnded = std::function<void(RunEnd)>;

    explicit CodexLoginSupport(Clock &clock);
    ~CodexLoginSupport();
    CodexLoginSupport(const CodexLoginSupport &) = delete;
    CodexLoginSupport &operator=(const CodexLoginSupport &) = delete;

    // The graphical session, once known; a process does not change sessions, so a found one is
    // kept. It is looked up in the background: on the first call, and again while none is known
    // (loginctl slow or failing at login) at most once every `sessionRetry` on the clock.
    std::optional<QString> session();
    bool isLookingUpSession() const { return m_sessionTask.isRunning(); }
    static constexpr Duration sessionRetry = std::chrono::seconds(5);

    // Starts `executable` without arguments, the null device on all three streams and our own
    // environment; false while a run is under way. `started` is called once the child runs (never
    // when it cannot be launched), `ended` once at its end; both for this run only. The run is
    // never cut short: when the part goes, or the application quits, the agent runs on alone.
    bool run(const QString &executable, std::function<void()> started, RunEnded ended);
    // From run() until the end of that run, launch included.
    bool isRunning() const { return m_run != nullptr; }

    // Sends `command` without parameters or time limit and ignores the reply.
    void sendIgnoringReply(DesktopHostPipe &pipe, const QString &command);

    // The desktop restart: `body` runs as the one restart task; `ended` gets its failure (null
    // after a normal end; never called when the part is destroyed first).
    void restart(std::function<QCoro::Task<void>(std::stop_token)> body,
                 std::function<void(std::exception_ptr)> ended);
    bool isRestarting() const { return m_restarting; }
    // Called once when the running restart has ended (after its `ended`), at once when none runs.
    void whenRestartEnds(std::function<void()> then);

private:
    struct Run;

    QCoro::Task<void> lookUpSession(std::stop_token token);
    QCoro::Task<void> runAgent(std::shared_ptr<Run> run, std::stop_token token);
    QCoro::Task<void> restartTask(std::function<QCoro::Task<void>(std::stop_token)> body,
                                  std::function<void(std::exception_ptr)> ended, std::stop_token token);

    Clock &m_clock;
    std::optional<QString> m_session;
    std::optional<Clock::Instant> m_sessionAsked; // when the last lookup began
    TaskHandle m_sessionTask;
    std::shared_ptr<Run> m_run;
    TaskHandle m_runTask;
    TaskHandle m_reloadTask;
    bool m_restarting = false;
    std::function<void()> m_afterRestart;
    TaskHandle m_restartTask;
};

} // namespace veltrano
