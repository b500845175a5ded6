#include "ChildProcess.h"

#include "Errors.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace veltrano {

struct ChildEnding {
    bool settled = false;
    std::vector<Suspension *> waiters;
};

namespace {

// Signals a whole process group; never our own group or every process (a pid of 0 or 1).
void signalGroup(qint64 group, int signal)
{
    if (group > 1)
        ::kill(-pid_t(group), signal);
}

bool groupExists(qint64 group)
{
    return group > 1 && ::kill(-pid_t(group), 0) == 0;
}

// A QProcess that can let go of its child without waiting for it: when the application ends, the
// child is reaped (or given up on) by us, and QProcess must not wait for it again.
class OwnedProcess final : public QProcess {
public:
    void release() { setProcessState(QProcess::NotRunning); }
};

// Resumes once `ending` has settled; at once without one.
QCoro::Task<void> awaitEnd(std::shared_ptr<ChildEnding> ending)
{
    if (!ending || ending->settled)
        co_return;
    Suspension suspension{std::stop_token()};
    ending->waiters.push_back(&suspension);
    struct Forget {
        ChildEnding &ending;
        Suspension *suspension;
        ~Forget() { std::erase(ending.waiters, suspension); }
    } forget{*ending, &suspension};
    co_await suspension.wait();
}

// The last wait of the application for the children it ends: SIGKILL to every group at once, then
// one wait, at most `limit`, until each leader has exited (we reap it) and each group is empty.
void endGroupsAtExit(const std::vector<std::pair<pid_t, qint64>> &children, Duration limit)
{
    for (const auto &[leader, group] : children)
        signalGroup(group, SIGKILL);
    std::vector<pid_t> leaders;
    for (const auto &[leader, group] : children) {
        if (leader > 1)
            leaders.push_back(leader);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        std::erase_if(leaders, [](pid_t leader) {
            siginfo_t info{};
            // Reaped here (or already gone): ECHILD also means that nobody waits for it any more.
            return ::waitid(P_PID, id_t(leader), &info, WEXITED | WNOHANG) != 0 || info.si_pid == leader;
        });
        const bool groupsLeft = std::any_of(children.begin(), children.end(),
                                            [](const auto &child) { return groupExists(child.second); });
        if ((leaders.empty() && !groupsLeft) || std::chrono::steady_clock::now() >= deadline)
            return;
        const timespec pause{0, 5'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

bool applicationEnding()
{
    return !QCoreApplication::instance() || QCoreApplication::closingDown();
}

class GroupReaper;

std::vector<GroupReaper *> &pendingReapers()
{
    static std::vector<GroupReaper *> reapers;
    return reapers;
}

void endPendingAtExit();
void reap(std::unique_ptr<QProcess> leader, qint64 group, std::shared_ptr<ChildEnding> ending,
          bool ends = true);

// Ends a process group in the background: SIGTERM now, SIGKILL after the grace, and keeps the
// leader's QProcess (when there is one) until it is reaped. Settles `ending` once the leader is
// reaped and the group is empty or got its SIGKILL, or kEndLimit after the SIGTERM. Deletes itself.
// A reaper that does not end (`ends` false) sends nothing and waits for the leader to exit by
// itself, then ends what it left in its group; the application's end leaves that leader running.
class GroupReaper final : public QObject {
public:
    GroupReaper(std::unique_ptr<QProcess> leader, qint64 group, std::shared_ptr<ChildEnding> ending,
                bool ends)
        : QObject(QCoreApplication::instance()), m_leader(std::move(leader)), m_group(group),
          m_ending(std::move(ending)), m_ends(ends)
    {
        pendingReapers().push_back(this);
        // Once per application: its end takes every reaper still at work along.
        static QPointer<QCoreApplication> registered;
        if (registered != QCoreApplication::instance()) {
            registered = QCoreApplication::instance();
            qAddPostRoutine(endPendingAtExit);
        }
        if (m_leader) {
            m_leader->closeReadChannel(QProcess::StandardOutput);
            m_leader->closeReadChannel(QProcess::StandardError);
            connect(m_leader.get(), &QProcess::finished, this, [this] { leaderExited(); });
        }
        if (m_ends) {
            signalGroup(m_group, SIGTERM);
            const auto grace =
                std::chrono::duration_cast<std::chrono::milliseconds>(ChildProcess::kTerminationGrace);
            QTimer::singleShot(grace, this, [this] {
                signalGroup(m_group, SIGKILL);
                m_graceOver = true;
                update();
            });
        }
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(ChildProcess::kEndLimit),
                           this, [this] { settle(); });
        if (!m_leader || m_leader->state() == QProcess::NotRunning)
            leaderExited();
    }

    ~GroupReaper() override
    {
        std::erase(pendingReapers(), this);
        // Only when the application ends, after endPendingAtExit() has dealt with the child; its
        // waiters are not resumed any more.
        if (m_leader && m_leader->state() != QProcess::NotRunning)
            static_cast<OwnedProcess *>(m_leader.get())->release();
    }

    bool ends() const { return m_ends; }
    // The leader while it may still run (0 once reaped), and the group.
    std::pair<pid_t, qint64> child() const
    {
        const bool running = m_leader && m_leader->state() != QProcess::NotRunning;
        return {running ? pid_t(m_leader->processId()) : 0, m_group};
    }

private:
    void leaderExited()
    {
        m_leaderGone = true;
        if (!m_ends) {
            // As after the exit of a child nobody ended: what it left in its group goes with it.
            if (groupExists(m_group))
                reap(nullptr, m_group, nullptr);
            m_graceOver = true;
        }
        // With nobody left in the group there is nothing to kill later (and its number may be reused).
        if (!groupExists(m_group))
            m_graceOver = true;
        update();
    }

    void update()
    {
        if (m_leaderGone && m_graceOver && !m_deleting) {
            settle();
            m_deleting = true;
            deleteLater(); // we may be inside the leader's finished signal
        }
    }

    // Resumes the waiters from the event loop, never inside a signal of ours.
    void settle()
    {
        if (!m_ending || m_ending->settled)
            return;
        m_ending->settled = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ending = m_ending] {
                while (!ending->waiters.empty()) {
                    Suspension *waiter = ending->waiters.front();
                    ending->waiters.erase(ending->waiters.begin());
                    waiter->wake();
                }
            },
            Qt::QueuedConnection);
    }

    std::unique_ptr<QProcess> m_leader;
    qint64 m_group;
    std::shared_ptr<ChildEnding> m_ending;
    bool m_ends;
    bool m_leaderGone = false;
    bool m_graceOver = false;
    bool m_deleting = false;
};

void endPendingAtExit()
{
    std::vector<std::pair<pid_t, qint64>> children;
    for (const GroupReaper *reaper : pendingReapers()) {
        if (reaper->ends())
            children.push_back(reaper->child());
    }
    if (!children.empty())
        endGroupsAtExit(children, ChildProcess::kTerminationGrace);
}

// Ends a child's group (its leader's QProcess given, if it may still run): in the background, or at
// once when the application is ending and no event loop will run again. Without `ends`, the leader
// is only reaped once it has exited by itself, or left running when the application is ending.
void reap(std::unique_ptr<QProcess> leader, qint64 group, std::shared_ptr<ChildEnding> ending, bool ends)
{
    if (!applicationEnding()) {
        new GroupReaper(std::move(leader), group, std::move(ending), ends);
        return;
    }
    const bool running = leader && leader->state() != QProcess::NotRunning;
    if (ends)
        endGroupsAtExit({{running ? pid_t(leader->processId()) : 0, group}}, ChildProcess::kTerminationGrace);
    if (running)
        static_cast<OwnedProcess *>(leader.get())->release();
    if (ending)
        ending->settled = true;
}

} // namespace

void ChildProcess::later(std::function<void()> call)
{
    // Not delivered to an object of ours: the call may destroy us, and is dropped once we are gone.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive = QPointer<QObject>(m_context.get()), call = std::move(call)] {
            if (alive)
                call();
        },
        Qt::QueuedConnection);
}

struct ChildProcess::Waiter {
    explicit Waiter(std::stop_token token) : suspension(std::move(token)) {}
    Suspension suspension;
    bool gone = false; // the ChildProcess was destroyed: not to be touched
};

ChildProcess::ChildProcess(Clock &clock) : m_clock(clock), m_context(std::make_unique<QObject>()) {}

ChildProcess::~ChildProcess()
{
    end();
    m_context.reset(); // drops queued wake-ups
    // Waiters unwind now, while they can still tell that we are gone.
    const QList<Waiter *> waiters = std::exchange(m_waiters, {}) + std::exchange(m_waking, {});
    for (Waiter *waiter : waiters)
        waiter->gone = true;
    for (Waiter *waiter : waiters)
        waiter->suspension.wake();
}

bool ChildProcess::isRunning() const
{
    return m_process && m_started && !m_exit;
}

QCoro::Task<void> ChildProcess::start(ChildCommand command, std::stop_token token)
{
    if (token.stop_requested())
        throw Cancelled();
    if (m_process || m_exit)
        throw SystemError(QStringLiteral("process"), 0, QStringLiteral("子进程已经启动过。"));

    m_name = QFileInfo(command.program).fileName();
    m_outputLimit = command.outputLimit;
    m_errorLimit = command.errorLimit;
    m_stopAwaitsExit = command.stopAwaitsExit;
    m_runsToItsEnd = command.runsToItsEnd;
    m_process = std::make_unique<OwnedProcess>();
    QProcess &process = *m_process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (command.environment)
        process.setProcessEnvironment(*command.environment);
    if (!command.workingDirectory.isEmpty())
        process.setWorkingDirectory(command.workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    bool outputMapped = false;
    bool errorMapped = false;
    std::vector<std::pair<int, int>> descriptors;
    for (const auto &[ours, theirs] : std::as_const(command.descriptors)) {
        descriptors.emplace_back(ours, theirs);
        outputMapped = outputMapped || theirs == STDOUT_FILENO;
        errorMapped = errorMapped || theirs == STDERR_FILENO;
    }
    m_captureOutput = !outputMapped && m_outputLimit > 0;
    m_captureError = !errorMapped && command.errorFile.isEmpty() && m_errorLimit > 0;
    // A stream that is not kept goes to the null device; a mapped one is replaced in the child.
    if (!m_captureOutput)
        process.setStandardOutputFile(QProcess::nullDevice());
    if (!command.errorFile.isEmpty() && !errorMapped)
        process.setStandardErrorFile(command.errorFile, QIODevice::Truncate);
    else if (!m_captureError)
        process.setStandardErrorFile(QProcess::nullDevice());
    const int niceness = command.niceness;
    const int deathSignal = command.parentDeathSignal;
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([descriptors = std::move(descriptors), niceness, deathSignal, parent] {
        if (deathSignal != 0) {
            ::prctl(PR_SET_PDEATHSIG, deathSignal);
            // We may have died before it was set: then nobody is left to end the child.
            if (::getppid() != parent)
                ::_exit(127);
        }
        ::setpgid(0, 0);
        // Added to ours: a niced application keeps its children at least as nice.
        if (niceness != 0)
            (void)::nice(niceness);
        for (const auto &[ours, theirs] : descriptors) {
            if (::dup2(ours, theirs) < 0)
                ::_exit(127);
        }
    });
    connectProcess();

    process.start(QIODevice::ReadOnly);
    m_pid = process.processId();
    // The child makes its own group too; doing it here as well closes the window in which a
    // signal to the group would miss a child that has not run yet.
    if (m_pid > 1)
        ::setpgid(pid_t(m_pid), pid_t(m_pid));

    bool alive = true;
    bool cancelled = false;
    try {
        while (!m_started && !m_failedToStart && !m_exit) {
            if (!m_process)
                throw Cancelled(); // ended meanwhile
            // (Not inside the condition: GCC 12 mishandles co_await there.)
            alive = co_await waitForEvent(token);
            if (!alive)
                throw Cancelled();
        }
    } catch (const Cancelled &) {
        cancelled = true;
    }
    if (cancelled) {
        if (!alive)
            throw Cancelled(); // we are gone
        end();
        if (m_stopAwaitsExit)
            co_await awaitEnd(m_ending);
        throw Cancelled(); // nothing of ours may be touched here: we may be gone by now
    }
    if (m_failedToStart) {
        qCDebug(platformLog, "could not start %s", qUtf8Printable(m_name));
        const int error = m_process ? int(m_process->error()) : 0;
        throw SystemError(QStringLiteral("process"), error, QStringLiteral("无法启动 %1。").arg(m_name));
    }
    qCDebug(platformLog, "started %s, pid %lld", qUtf8Printable(m_name), m_pid);
}

void ChildProcess::connectProcess()
{
    QProcess *process = m_process.get();
    QObject *context = m_context.get();
    const auto queueWake = [this] { later([this] { wakeWaiters(); }); };
    QObject::connect(process, &QProcess::started, context, [this, queueWake] {
        m_started = true;
        queueWake();
    });
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [this, queueWake](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         m_failedToStart = true;
                         queueWake();
                     });
    if (m_captureOutput) {
        QObject::connect(process, &QProcess::readyReadStandardOutput, context, [this, process] {
            keep(m_output, process->readAllStandardOutput(), m_outputLimit);
        });
    }
    if (m_captureError) {
        QObject::connect(process, &QProcess::readyReadStandardError, context,
                         [this, process] { keep(m_error, process->readAllStandardError(), m_errorLimit); });
    }
    QObject::connect(process, &QProcess::finished, context,
                     [this, process](int code, QProcess::ExitStatus status) {
                         if (m_captureOutput)
                             keep(m_output, process->readAllStandardOutput(), m_outputLimit);
                         if (m_captureError)
                             keep(m_error, process->readAllStandardError(), m_errorLimit);
                         processFinished(code, status == QProcess::CrashExit);
                     });
}

void ChildProcess::keep(QByteArray &kept, const QByteArray &chunk, qsizetype limit)
{
    const qsizetype room = limit - kept.size();
    if (room > 0)
        kept.append(chunk.left(room));
}

void ChildProcess::processFinished(int code, bool crashed)
{
    // Qt reports the signal's number as the exit code of a child that a signal ended.
    m_exit =
        ChildExit{crashed ? ChildExit::Kind::signalled : ChildExit::Kind::exited, code, m_output, m_error};
    qCDebug(platformLog, "%s (pid %lld) %s %d", qUtf8Printable(m_name), m_pid,
            crashed ? "ended by signal" : "exited with status", code);
    // What the child left behind in its group goes with it.
    if (groupExists(m_pid))
        reap(nullptr, m_pid, nullptr);
    later([this] {
        const QPointer<QObject> alive(m_context.get());
        wakeWaiters();
        if (!alive)
            return;
        if (auto handler = std::exchange(m_exitHandler, {}))
            handler(); // may destroy us: nothing after it
    });
}

void ChildProcess::wakeWaiters()
{
    const QPointer<QObject> alive(m_context.get());
    // Only those waiting now: a waiter that waits again is woken by the next event.
    m_waking += std::exchange(m_waiters, {});
    while (alive && !m_waking.isEmpty())
        m_waking.takeFirst()->suspension.wake();
}

QCoro::Task<bool> ChildProcess::waitForEvent(std::stop_token token)
{
    Waiter waiter(std::move(token));
    m_waiters.append(&waiter);
    bool cancelled = false;
    try {
        co_await waiter.suspension.wait();
    } catch (const Cancelled &) {
        cancelled = true;
    }
    if (waiter.gone)
        co_return false;
    if (cancelled) {
        m_waiters.removeOne(&waiter);
        m_waking.removeOne(&waiter);
        throw Cancelled();
    }
    co_return true;
}

QCoro::Task<ChildExit> ChildProcess::exited(std::stop_token token, bool *gone)
{
    while (!m_exit) {
        if (!m_process)
            throw Cancelled(); // ended before it exited, or never started
        bool alive = true;
        try {
            alive = co_await waitForEvent(token);
        } catch (const Cancelled &) {
            end(); // nobody waits for it any more
            throw;
        }
        if (!alive) {
            *gone = true;
            throw Cancelled();
        }
    }
    co_return *m_exit;
}

QCoro::Task<ChildExit> ChildProcess::finished(std::stop_token token)
{
    std::optional<ChildExit> exit;
    bool gone = false;
    try {
        exit = co_await exited(std::move(token), &gone);
    } catch (const Cancelled &) {
    }
    if (exit)
        co_return *exit;
    if (gone || !m_stopAwaitsExit)
        throw Cancelled();
    // Ended (by a stop, or end() from elsewhere): reported once the child is gone. Nothing of
    // ours may be touched after the wait, as we may be gone by then.
    co_await awaitEnd(m_ending);
    throw Cancelled();
}

QCoro::Task<void> ChildProcess::expireAfter(Clock &clock, Duration limit, std::stop_token token,
                                            std::stop_source *expired, bool *timedOut)
{
    try {
        co_await clock.sleep(limit, token);
    } catch (const Cancelled &) {
        co_return;
    }
    *timedOut = true;
    expired->request_stop();
}

QCoro::Task<std::optional<ChildExit>> ChildProcess::finished(Duration limit, std::stop_token token)
{
    if (m_exit)
        co_return m_exit;
    std::stop_source expired;
    std::stop_callback forward(token, [&expired] { expired.request_stop(); });
    std::stop_source timerStop;
    bool timedOut = false;
    QCoro::Task<void> timer = expireAfter(m_clock, limit, timerStop.get_token(), &expired, &timedOut);
    std::optional<ChildExit> result;
    bool cancelled = false;
    bool gone = false;
    try {
        result = co_await exited(expired.get_token(), &gone);
    } catch (const Cancelled &) {
        cancelled = true;
    }
    // Before anything else: the clock may not outlive the wait for the end below.
    timerStop.request_stop();
    if (!cancelled)
        co_return result;
    if (gone)
        throw Cancelled();
    const bool overran = timedOut && !token.stop_requested();
    if (overran)
        qCDebug(platformLog, "%s (pid %lld) overran its time limit", qUtf8Printable(m_name), m_pid);
    // Reported once the child is gone; nothing of ours may be touched after the wait.
    if (m_stopAwaitsExit)
        co_await awaitEnd(m_ending);
    if (!overran)
        throw Cancelled();
    co_return std::nullopt;
}

bool ChildProcess::hasChild() const
{
    return m_process && m_pid > 1 && !m_exit && !m_failedToStart;
}

void ChildProcess::terminate()
{
    if (hasChild())
        signalGroup(m_pid, SIGTERM);
}

void ChildProcess::kill()
{
    if (hasChild())
        signalGroup(m_pid, SIGKILL);
}

void ChildProcess::end()
{
    if (!m_process || m_exit)
        return;
    QObject::disconnect(m_process.get(), nullptr, m_context.get(), nullptr);
    if (m_process->state() == QProcess::NotRunning) {
        m_process.reset();
    } else {
        qCDebug(platformLog, "%s %s (pid %lld)", m_runsToItsEnd ? "letting go of" : "ending",
                qUtf8Printable(m_name), m_pid);
        m_ending = std::make_shared<ChildEnding>();
        reap(std::move(m_process), m_pid, m_ending, !m_runsToItsEnd);
    }
    // Whoever waits learns that no exit will come.
    later([this] { wakeWaiters(); });
}

QCoro::Task<void> ChildProcess::endAndWait()
{
    end();
    co_await awaitEnd(m_ending);
}

QCoro::Task<std::optional<ChildExit>> ChildProcess::run(Clock &clock, ChildCommand command, Duration limit,
                                                        std::stop_token token)
{
    ChildProcess child(clock);
    try {
        co_await child.start(std::move(command), token);
    } catch (const SystemError &) {
        co_return std::nullopt;
    }
    co_return co_await child.finished(limit, token);
}

QCoro::Task<std::optional<QByteArray>> runShortCommand(Clock &clock, QString program, QStringList arguments,
                                                       Duration limit, std::stop_token token,
                                                       qsizetype outputLimit)
{
    ChildCommand command;
    command.program = std::move(program);
    command.arguments = std::move(arguments);
    command.outputLimit = outputLimit;
    command.errorLimit = 0;
    const auto exit = co_await ChildProcess::run(clock, std::move(command), limit, std::move(token));
    if (!exit || !exit->succeeded())
        co_return std::nullopt;
    co_return exit->output;
}

} // namespace veltrano
