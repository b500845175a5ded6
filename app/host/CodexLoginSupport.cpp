/*
 * Runs the background work behind the Codex login agent on TaskHandle tasks: a retried
 * graphical-session lookup, one direct child run of the agent, commands sent down a pipe whose
 * reply is dropped, and the desktop restart. Each task coroutine checks its stop token after its
 * await and, when stopped, returns without touching any member. The run and the restart each keep
 * a marker (m_run, m_restarting) that is set when they begin and cleared only by their own task's
 * end, which is how a second run or restart is refused while one is under way.
 */
#include "CodexLoginSupport.h"

#include "DesktopHostPipe.h"
#include "HostLogging.h"
#include "shared/CodexLoginState.h"
#include "shared/ErrorDescription.h"

#include <csignal>
#include <utility>

namespace veltrano {

struct CodexLoginSupport::Run {
    explicit Run(Clock &clock) : child(clock) {}
    ChildProcess child;
    ChildCommand command;
    std::function<void()> started;
    RunEnded ended;
};

CodexLoginSupport::CodexLoginSupport(Clock &clock)
    : m_clock(clock), m_sessionTask(hostLog(), "codex login session"),
      m_runTask(hostLog(), "codex login agent"), m_reloadTask(hostLog(), "reload codex"),
      m_restartTask(hostLog(), "codex desktop restart")
{
}

CodexLoginSupport::~CodexLoginSupport() = default;

std::optional<QString> CodexLoginSupport::session()
{
    // A found session is final, and a lookup already under way is not started twice; both cases
    // return the current value without asking the clock.
    if (m_session || m_sessionTask.isRunning())
        return m_session;
    const Clock::Instant now = m_clock.now();
    // Example: with sessionRetry at 5 s and a lookup that began at t=0 and found nothing, a call
    // at t=3 returns empty without a new lookup, while a call at t=5 starts one.
    if (!m_sessionAsked || now >= *m_sessionAsked + sessionRetry) {
        m_sessionAsked = now;
        m_sessionTask.start([this](std::stop_token token) { return lookUpSession(token); });
    }
    return m_session;
}

QCoro::Task<void> CodexLoginSupport::lookUpSession(std::stop_token token)
{
    auto session = co_await CodexLoginState::guiSession(token);
    // A stopped lookup drops its result, so it never sets m_session.
    if (token.stop_requested())
        co_return;
    m_session = std::move(session);
}

bool CodexLoginSupport::run(const QString &executable, std::function<void()> started, RunEnded ended)
{
    // One run at a time: m_run stays set from here until runAgent clears it at that run's end.
    if (m_run)
        return false;
    // Shared, so the task keeps the Run alive, and runAgent can compare it with m_run to tell its
    // own run from a newer one.
    auto run = std::make_shared<Run>(m_clock);
    run->command.program = executable;
    // The null device on every stream; our own environment.
    run->command.outputLimit = 0;
    run->command.errorLimit = 0;
    // A pass cut short would leave its output file, its runtime script and no outcome behind, so it
    // is never ended: when we stop waiting for it, or quit, it runs on to its end. The agent holds
    // off the SIGTERM it gets when we die until its pass is over.
    run->command.parentDeathSignal = SIGTERM;
    run->command.runsToItsEnd = true;
    run->started = std::move(started);
    run->ended = std::move(ended);
    m_run = run;
    m_runTask.start([this, run](std::stop_token token) { return runAgent(run, token); });
    return true;
}

QCoro::Task<void> CodexLoginSupport::runAgent(std::shared_ptr<Run> run, std::stop_token token)
{
    RunEnd end;
    try {
        co_await run->child.start(run->command, token);
        // A launch failure throws before this line, so `started` is skipped then; it also stays
        // silent once the run is stopped or replaced.
        if (!token.stop_requested() && m_run == run && run->started)
            run->started();
        const ChildExit exit = co_await run->child.finished(token);
        // Any end other than a normal exit, such as a kill by a signal, leaves status empty.
        if (exit.kind == ChildExit::Kind::exited)
            end.status = exit.code;
    } catch (const Cancelled &) {
        // Cancellation passes through so the task ends as stopped; any other error, from the
        // launch or the wait, becomes the launch problem text.
        throw;
    } catch (const std::exception &error) {
        end.launchProblem = describe(error);
    }
    // A late end of an older run never touches the state of the current one.
    if (token.stop_requested() || m_run != run)
        co_return;
    // Cleared before `ended` is called, so `ended` may start the next run at once.
    m_run.reset();
    if (run->ended)
        run->ended(std::move(end));
}

void CodexLoginSupport::sendIgnoringReply(DesktopHostPipe &pipe, const QString &command)
{
    auto send = [&pipe, command](std::stop_token token) -> QCoro::Task<void> {
        // The coroutine takes the pipe, command and token as parameters rather than captures, so
        // its frame holds its own copies of the command and token; the pipe is only referenced and
        // must outlive the send.
        return [](DesktopHostPipe &to, QString name, std::stop_token stop) -> QCoro::Task<void> {
            co_await to.send(std::move(name), std::nullopt, std::nullopt, stop);
        }(pipe, command, token);
    };
    m_reloadTask.start(send);
}

void CodexLoginSupport::restart(std::function<QCoro::Task<void>(std::stop_token)> body,
                                std::function<void(std::exception_ptr)> ended)
{
    // A second restart while one runs is dropped, and so is its `ended`.
    if (m_restarting)
        return;
    m_restarting = true;
    m_restartTask.start(
        [this, body = std::move(body), ended = std::move(ended)](std::stop_token token) mutable {
            return restartTask(std::move(body), std::move(ended), token);
        });
}

QCoro::Task<void> CodexLoginSupport::restartTask(std::function<QCoro::Task<void>(std::stop_token)> body,
                                                 std::function<void(std::exception_ptr)> ended,
                                                 std::stop_token token)
{
    std::exception_ptr failure;
    try {
        co_await body(token);
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // When stopped, m_restarting stays set and neither `ended` nor the waiting callback is called.
    if (token.stop_requested())
        co_return;
    // Cleared before `ended`, so `ended` already sees isRestarting() false.
    m_restarting = false;
    if (ended)
        ended(failure);
    // Taking the callback out before calling it means each one runs once at most.
    if (auto then = std::exchange(m_afterRestart, nullptr))
        then();
}

void CodexLoginSupport::whenRestartEnds(std::function<void()> then)
{
    if (!m_restarting) {
        then();
        return;
    }
    // Only the newest callback is kept: a second call during the same restart replaces the first.
    m_afterRestart = std::move(then);
}

} // namespace veltrano
