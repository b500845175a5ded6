#pragma once

#include "Clock.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QObject;
class QProcess;

namespace veltrano {

// What to run. The child gets its own process group, standard input on the null device, and
// nothing of ours but the descriptors named here.
struct ChildCommand {
    static constexpr qsizetype kDefaultLimit = 64 * 1024;

    QString program;
    QStringList arguments;
    std::optional<QProcessEnvironment> environment; // none: ours
    QString workingDirectory;                       // empty: ours
    int niceness = 0;                               // added to the child's scheduling priority
    // Standard error goes to this file (truncated) instead of being kept.
    QString errorFile;
    // Descriptors of ours that the child gets under another number (ours first), for example a
    // pipe end as its standard input. Ours must be above 2.
    QList<QPair<int, int>> descriptors;
    // Bytes kept of each stream; what comes after is read and dropped. 0 sends it to the null device.
    qsizetype outputLimit = kDefaultLimit;
    qsizetype errorLimit = kDefaultLimit;
    // What the child gets when we die (set in the child, so even a SIGKILL of ours ends it);
    // 0 lets it outlive us.
    int parentDeathSignal = SIGKILL;
    // A wait that a stop, end() or a deadline cuts short reports so only once the child has
    // exited (at the latest kEndLimit after its SIGTERM): for a tool whose next run must never
    // meet this one still at work.
    bool stopAwaitsExit = false;
    // For a child that must finish what it began (one that holds SIGTERM off until then, with
    // SIGTERM as its parent-death signal): every way out lets it go instead of ending it. It is
    // reaped in the background once it exits, and the application's end leaves it running.
    bool runsToItsEnd = false;
};

// How a child ended and what it printed.
struct ChildExit {
    enum class Kind { exited, signalled };

    Kind kind = Kind::exited;
    int code = 0; // the exit status, or the number of the signal that ended it
    QByteArray output;
    QByteArray error;

    bool succeeded() const { return kind == Kind::exited && code == 0; }
    // The termination status as the platform reports it: exit code, or signal number.
    int status() const { return code; }
};

struct ChildEnding; // who waits for an ended child

// One child process, started and awaited without blocking the event loop. Main thread only.
//
// Every way out ends the child's whole process group: end(), the destructor, a stop or a deadline
// of run(), and the child's own exit (what it left behind in its group goes with it). Ending sends SIGTERM to
// the group and SIGKILL after kTerminationGrace; the child is reaped in the background, so nothing ever waits
// for it synchronously and no zombie is left (see ChildCommand::stopAwaitsExit for a wait that outlasts
// the child, and ChildCommand::runsToItsEnd for a child that is let go instead). When the application
// ends, every child still being ended gets SIGKILL at once and the exit waits for them once, at most
// kTerminationGrace.
//
//     ChildProcess child(clock);
//     co_await child.start(command, token);          // throws SystemError when it cannot run
//     const auto exit = co_await child.finished(20s, token);   // none past the deadline
class ChildProcess final {
public:
    static constexpr Duration kTerminationGrace = std::chrono::seconds(1);
    static constexpr Duration kEndLimit = 2 * kTerminationGrace;

    explicit ChildProcess(Clock &clock);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts the child and resumes once it runs (its program was executed). Throws SystemError
    // "无法启动 <program file name>。" when it cannot be started, Cancelled when `token` stops first
    // (the child is then ended). Only once per object.
    QCoro::Task<void> start(ChildCommand command, std::stop_token token);

    bool isRunning() const;
    // Forked and not yet exited (it may still be on its way to running its program).
    bool hasChild() const;
    // The child's process id, which is also its process group; 0 before start().
    qint64 pid() const { return m_pid; }
    // Set once the child has exited.
    const std::optional<ChildExit> &exit() const { return m_exit; }

    // Resumes with the exit once the child has ended; Cancelled when `token` stops first or
    // end() is called (the child is then ended).
    QCoro::Task<ChildExit> finished(std::stop_token token);
    // The same with a deadline on the clock: none when it passed, and the child is then ended
    // (or let go, see ChildCommand::runsToItsEnd).
    QCoro::Task<std::optional<ChildExit>> finished(Duration limit, std::stop_token token);

    // Called once, from the event loop (never inside another call of ours), after the child exited.
    void onExit(std::function<void()> handler) { m_exitHandler = std::move(handler); }

    // Signals to the child's whole process group, from the moment it is forked.
    void terminate();
    void kill();
    // SIGTERM now, SIGKILL after the grace; reaped in the background. Idempotent. A child that
    // runs to its end gets no signal: it is only reaped once it exits.
    void end();
    // end(), resuming once the child is gone (at the latest kEndLimit later). Not cancellable.
    QCoro::Task<void> endAndWait();

    // Runs a command to its end within `limit`: none when it could not start or overran the
    // limit (the child is then ended). Cancelled when `token` stops (the child is ended too).
    static QCoro::Task<std::optional<ChildExit>> run(Clock &clock, ChildCommand command, Duration limit,
                                                     std::stop_token token);

private:
    struct Waiter;

    void connectProcess();
    void keep(QByteArray &kept, const QByteArray &chunk, qsizetype limit);
    void processFinished(int code, bool crashed);
    // finished() without ever waiting for the end of a child it ends; `gone` is set when we were
    // destroyed meanwhile.
    QCoro::Task<ChildExit> exited(std::stop_token token, bool *gone);
    void wakeWaiters();
    // Runs `call` from the event loop, unless we are gone by then.
    void later(std::function<void()> call);
    // Resumes at the next start, failure, exit or end; false when we were destroyed meanwhile.
    QCoro::Task<bool> waitForEvent(std::stop_token token);
    static QCoro::Task<void> expireAfter(Clock &clock, Duration limit, std::stop_token token,
                                         std::stop_source *expired, bool *timedOut);

    Clock &m_clock;
    std::unique_ptr<QObject> m_context; // connections of ours; gone with us
    std::unique_ptr<QProcess> m_process;
    std::shared_ptr<ChildEnding> m_ending; // set by end() while the child still ran
    QString m_name;
    qint64 m_pid = 0;
    bool m_started = false;
    bool m_failedToStart = false;
    bool m_stopAwaitsExit = false;
    bool m_runsToItsEnd = false;
    bool m_captureOutput = false;
    bool m_captureError = false;
    qsizetype m_outputLimit = 0;
    qsizetype m_errorLimit = 0;
    QByteArray m_output;
    QByteArray m_error;
    std::optional<ChildExit> m_exit;
    std::function<void()> m_exitHandler;
    QList<Waiter *> m_waiters;
    QList<Waiter *> m_waking; // taken from m_waiters, being resumed one by one
};

// Runs a short helper command (standard error dropped) and answers its standard output when it
// exits 0 within `limit`, none otherwise. The child is ended on every way out.
QCoro::Task<std::optional<QByteArray>> runShortCommand(Clock &clock, QString program, QStringList arguments,
                                                       Duration limit, std::stop_token token,
                                                       qsizetype outputLimit = ChildCommand::kDefaultLimit);

} // namespace veltrano
