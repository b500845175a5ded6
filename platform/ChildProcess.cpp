#include "ChildProcess.h"

#include "Errors.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace veltrano {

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

// Ends a process group in the background: SIGTERM now, SIGKILL after the grace, and keeps the
// leader's QProcess (when there is one) until it is reaped. Deletes itself.
class GroupReaper final : public QObject {
public:
    GroupReaper(std::unique_ptr<QProcess> leader, qint64 group)
        : QObject(QCoreApplication::instance()), m_leader(std::move(leader)), m_group(group)
    {
        if (m_leader) {
            m_leader->closeReadChannel(QProcess::StandardOutput);
            m_leader->closeReadChannel(QProcess::StandardError);
            connect(m_leader.get(), &QProcess::finished, this, [this] { leaderExited(); });
        }
        signalGroup(m_group, SIGTERM);
        const auto grace =
            std::chrono::duration_cast<std::chrono::milliseconds>(ChildProcess::kTerminationGrace);
        QTimer::singleShot(grace, this, [this] {
            signalGroup(m_group, SIGKILL);
            m_graceOver = true;
            deleteIfDone();
        });
        if (!m_leader || m_leader->state() == QProcess::NotRunning)
            leaderExited();
    }

    ~GroupReaper() override
    {
        // Only when the application itself ends before the grace is over.
        if (m_leader && m_leader->state() != QProcess::NotRunning) {
            signalGroup(m_group, SIGKILL);
            m_leader->waitForFinished(1000);
        }
    }

private:
    void leaderExited()
    {
        m_leaderGone = true;
        // With nobody left in the group there is nothing to kill later (and its number may be reused).
        if (!groupExists(m_group))
            m_graceOver = true;
        deleteIfDone();
    }

    void deleteIfDone()
    {
        if (m_leaderGone && m_graceOver && !m_deleting) {
            m_deleting = true;
            deleteLater(); // we may be inside the leader's finished signal
        }
    }

    std::unique_ptr<QProcess> m_leader;
    qint64 m_group;
    bool m_leaderGone = false;
    bool m_graceOver = false;
    bool m_deleting = false;
};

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
    m_process = std::make_unique<QProcess>();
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
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([descriptors = std::move(descriptors), niceness] {
        ::setpgid(0, 0);
        if (niceness != 0)
            ::setpriority(PRIO_PROCESS, 0, niceness);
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
        if (alive)
            end();
        throw;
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
        new GroupReaper(nullptr, m_pid);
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

QCoro::Task<ChildExit> ChildProcess::finished(std::stop_token token)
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
        if (!alive)
            throw Cancelled();
    }
    co_return *m_exit;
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
    try {
        result = co_await finished(expired.get_token());
    } catch (const Cancelled &) {
        cancelled = true;
    }
    timerStop.request_stop();
    if (cancelled && !(timedOut && !token.stop_requested()))
        throw Cancelled();
    if (cancelled) {
        qCDebug(platformLog, "%s (pid %lld) overran its time limit", qUtf8Printable(m_name), m_pid);
        end();
        co_return std::nullopt;
    }
    co_return result;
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
        qCDebug(platformLog, "ending %s (pid %lld)", qUtf8Printable(m_name), m_pid);
        new GroupReaper(std::move(m_process), m_pid);
    }
    // Whoever waits learns that no exit will come.
    later([this] { wakeWaiters(); });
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
