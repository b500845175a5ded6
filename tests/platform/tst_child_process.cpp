/*
 * Tests ChildProcess, which starts a command in a process group of its own, collects capped output
 * and ends the group on a deadline, a stop request, end() or its own destruction; it also tests
 * how TaskHandle reports a task's failure. Most tests run /bin/sh scripts through shell() and
 * watch the real processes through kill(pid, 0), /proc comm and pid files that the scripts write.
 * Deadlines use a FakeClock, so the test moves time itself and first checks that exactly one
 * sleeper waits; run() with the SystemClock serves where real time is harmless. Several cases are
 * data-driven over the way a wait ends.
 */
#include "platform/ChildProcess.h"
#include "platform/Errors.h"
#include "platform/TaskHandle.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

// Wraps a script as /bin/sh -c script.
ChildCommand shell(const QString &script)
{
    ChildCommand command;
    command.program = QStringLiteral("/bin/sh");
    command.arguments = {QStringLiteral("-c"), script};
    return command;
}

// Whether a process is gone (a zombie counts as gone only once reaped, so wait for that).
bool isGone(pid_t pid)
{
    // Signal 0 sends nothing and only checks the process; a non-zero answer means no such process,
    // or none this process may signal.
    return ::kill(pid, 0) != 0;
}

// The number the shell wrote into `path`; 0 while it has not (the file is made before it is written).
pid_t pidIn(const QString &path)
{
    QFile file(path);
    // toInt answers 0 for an empty or partial file, so callers poll until the number is positive.
    return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
}

// The name of the program a process runs; empty once it is gone.
QByteArray commandName(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// Fails with Cancelled, or with a SystemError of domain "test" and code 7; the co_return, never
// reached, makes this a coroutine.
QCoro::Task<void> failing(bool cancelled)
{
    if (cancelled)
        throw Cancelled();
    throw SystemError(QStringLiteral("test"), 7, QStringLiteral("失败。"));
    co_return;
}

} // namespace

class ChildProcessTest : public QObject {
    Q_OBJECT

private:
    SystemClock m_clock;
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void exits_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("error");
        // The kind column holds ChildExit::Kind as an int.
        QTest::newRow("success") << "printf out; printf err >&2" << qsizetype(64)
                                 << int(ChildExit::Kind::exited) << 0 << QByteArray("out")
                                 << QByteArray("err");
        QTest::newRow("exit status") << "exit 3" << qsizetype(64) << int(ChildExit::Kind::exited) << 3
                                     << QByteArray() << QByteArray();
        // kill -KILL $$ kills the shell itself, so the exit is a signal with code SIGKILL and no
        // output.
        QTest::newRow("signal") << "kill -KILL $$" << qsizetype(64) << int(ChildExit::Kind::signalled)
                                << SIGKILL << QByteArray() << QByteArray();
        // Everything is read (the child never blocks on a full pipe), only the first bytes kept.
        QTest::newRow("output capped")
            << "head -c 300000 /dev/zero | tr '\\0' x" << qsizetype(10) << int(ChildExit::Kind::exited) << 0
            << QByteArray(10, 'x') << QByteArray();
    }
    void exits()
    {
        QFETCH(QString, script);
        QFETCH(qsizetype, limit);
        ChildCommand command = shell(script);
        command.outputLimit = limit;
        // run starts the command and waits up to 20 seconds, answering the exit, or nothing on the
        // deadline.
        const auto exit = test::await(ChildProcess::run(m_clock, command, 20s, {}));
        QVERIFY(exit);
        QCOMPARE(int(exit->kind), [] {
            QFETCH(int, kind);
            return kind;
        }());
        // QTEST compares against the named column of the current row.
        QTEST(exit->code, "code");
        QTEST(exit->output, "output");
        QTEST(exit->error, "error");
    }

    void environmentAndDescriptors()
    {
        int fds[2];
        // The pipe is close-on-exec in this process; mapping its write end to 3 is what gives the
        // child a descriptor to write to.
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        ChildCommand command = shell(QStringLiteral("printf \"$X\"; printf mapped >&3"));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("X"), QStringLiteral("value"));
        command.environment = environment;
        // The parent's fds[1] becomes descriptor 3 in the child, where the script writes "mapped".
        command.descriptors = {{fds[1], 3}};
        const auto exit = test::await(ChildProcess::run(m_clock, command, 20s, {}));
        ::close(fds[1]);
        // Zeroed, so the six bytes read form a terminated string for QByteArray(buffer).
        char buffer[16] = {};
        QCOMPARE(::read(fds[0], buffer, sizeof buffer), ssize_t(6));
        ::close(fds[0]);
        QVERIFY(exit && exit->succeeded());
        QCOMPARE(exit->output, QByteArray("value"));
        QCOMPARE(QByteArray(buffer), QByteArray("mapped"));
    }

    void ownProcessGroup()
    {
        ChildProcess child(m_clock);
        auto started = child.start(shell(QStringLiteral("sleep 30")), {});
        QVERIFY(test::finishes(started));
        QVERIFY(child.isRunning());
        // A group leader's group id equals its pid, so the child leads a group of its own.
        QCOMPARE(qint64(::getpgid(pid_t(child.pid()))), child.pid());
        // That group also differs from the test's own group.
        QVERIFY(::getpgid(pid_t(child.pid())) != ::getpgrp());
    }

    void failedStartIsAnError()
    {
        ChildProcess child(m_clock);
        ChildCommand command;
        command.program = path(QStringLiteral("no-such-tool"));
        try {
            auto started = child.start(command, {});
            test::await([](QCoro::Task<void> task) -> QCoro::Task<bool> {
                co_await std::move(task);
                co_return true;
            }(std::move(started)));
            QFAIL("started");
        } catch (const SystemError &error) {
            // The description names the program by its file name, not by the full path it was
            // given.
            QCOMPARE(error.description(), QStringLiteral("无法启动 no-such-tool。"));
        }
        QVERIFY(!child.isRunning());
    }

    // Every way out ends the child and what it started in its group.
    void waysOutEndTheGroup_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("deadline") << "deadline";
        QTest::newRow("stop") << "stop";
        QTest::newRow("destroyed") << "destroyed";
        QTest::newRow("leader exits first") << "exit";
    }
    void waysOutEndTheGroup()
    {
        QFETCH(QString, way);
        // The script starts a background subshell that ignores TERM and waits on a sleep, writes
        // that subshell's pid to this row's file, and then sleeps or exits.
        const QString pids = path(QStringLiteral("pids-") + way);
        // The grandchild ignores SIGTERM: only the SIGKILL after the grace ends it.
        const QString script = QStringLiteral("sh -c 'trap \"\" TERM; sleep 60 & wait' & echo $! > '%1'; %2")
                                   .arg(pids, way == QLatin1String("exit") ? QStringLiteral("exit 0")
                                                                           : QStringLiteral("sleep 60"));
        test::FakeClock clock;
        std::stop_source stop;
        auto child = std::make_unique<ChildProcess>(clock);
        auto started = child->start(shell(script), {});
        QVERIFY(test::finishes(started));
        // Polls until the subshell's pid has been written.
        QTRY_VERIFY(pidIn(pids) > 0);
        const pid_t leader = pid_t(child->pid());
        const pid_t grandchild = pidIn(pids);
        std::optional<QCoro::Task<std::optional<ChildExit>>> waiting;
        // Only the deadline and stop rows wait on finished, with a 5-second deadline.
        if (way == QLatin1String("deadline") || way == QLatin1String("stop"))
            waiting.emplace(child->finished(5s, stop.get_token()));
        if (way == QLatin1String("deadline")) {
            // Exactly one sleeper: the wait's deadline on the fake clock.
            QCOMPARE(clock.sleepers(), 1);
            clock.advance(5s);
            QVERIFY(test::finishes(*waiting));
        } else if (way == QLatin1String("stop")) {
            stop.request_stop();
            QVERIFY(test::finishes(*waiting));
        } else if (way == QLatin1String("destroyed")) {
            // Destroying the ChildProcess alone must end the group.
            child.reset();
        } else {
            // The leader exits on its own, leaving the subshell behind, which must still be ended.
            QTRY_VERIFY(child->exit().has_value());
        }
        // Both the leader and the TERM-ignoring subshell must be gone within ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(isGone(leader) && isGone(grandchild), 10000);
    }

    // Where asked, a wait cut short by a stop, end() or its deadline reports so only once the
    // child is gone: here one that ignores SIGTERM and so lasts until the SIGKILL after the grace.
    void cutShortWaitEndsWithTheChild_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("stop") << "stop";
        QTest::newRow("end") << "end";
        QTest::newRow("deadline") << "deadline";
        QTest::newRow("end and wait") << "end and wait";
    }
    void cutShortWaitEndsWithTheChild()
    {
        QFETCH(QString, way);
        test::FakeClock clock;
        std::stop_source stop;
        ChildProcess child(clock);
        // exec replaces the shell with sleep, which keeps the ignored TERM, so the leader itself
        // lasts until SIGKILL.
        ChildCommand command = shell(QStringLiteral("trap '' TERM; exec sleep 60"));
        command.stopAwaitsExit = true;
        auto started = child.start(command, {});
        QVERIFY(test::finishes(started));
        const pid_t leader = pid_t(child.pid());
        QTRY_COMPARE(commandName(leader), QByteArray("sleep")); // past the trap
        std::optional<QCoro::Task<bool>> waiting;
        // True when the wait throws Cancelled, false when it ends normally; other exceptions
        // propagate.
        const auto cutShort = [](QCoro::Task<void> task) -> QCoro::Task<bool> {
            try {
                co_await std::move(task);
            } catch (const Cancelled &) {
                co_return true;
            }
            co_return false;
        };
        if (way == QLatin1String("stop")) {
            waiting.emplace(cutShort([](ChildProcess &c, std::stop_token t) -> QCoro::Task<void> {
                co_await c.finished(std::move(t));
            }(child, stop.get_token())));
            stop.request_stop();
        } else if (way == QLatin1String("end")) {
            waiting.emplace(
                cutShort([](ChildProcess &c) -> QCoro::Task<void> { co_await c.finished({}); }(child)));
            child.end();
        } else if (way == QLatin1String("deadline")) {
            waiting.emplace([](ChildProcess &c) -> QCoro::Task<bool> {
                // True when the deadline cut the wait short, since finished then answers no exit.
                co_return !(co_await c.finished(5s, {})).has_value();
            }(child));
            QCOMPARE(clock.sleepers(), 1);
            clock.advance(5s);
        } else {
            waiting.emplace(cutShort(child.endAndWait()));
        }
        // The SIGKILL has not come yet, so the leader lives and the wait is still pending.
        QVERIFY(!isGone(leader));
        QVERIFY(!waiting->isReady());
        QVERIFY(test::finishes(*waiting));
        QVERIFY(isGone(leader)); // reaped before the wait reported
        // For the end-and-wait row only its finishing is checked, not whether it threw Cancelled.
        if (way != QLatin1String("end and wait"))
            QVERIFY(test::await(std::move(*waiting)));
    }

    // A child that runs to its end is let go by every way out, the application's end included: it
    // gets no signal, finishes its work and is reaped once it exits. These children die of a
    // SIGTERM, but for the one whose application ends, which ignores the SIGTERM that its parent's
    // death sends, as the Codex login agent holds it off.
    void runsToItsEnd_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("end") << "end";
        QTest::newRow("destroyed") << "destroyed";
        QTest::newRow("deadline") << "deadline";
        QTest::newRow("stop") << "stop";
        QTest::newRow("application ends") << "application ends";
    }
    void runsToItsEnd()
    {
        QFETCH(QString, way);
        // The script loops while the hold file exists and then writes done; removing hold is what
        // lets it finish.
        const QString hold = path(QStringLiteral("hold-") + way);
        const QString done = path(QStringLiteral("done-") + way);
        test::writeFile(hold, "");
        QString script =
            QStringLiteral("while [ -f '%1' ]; do sleep 0.05; done; echo done > '%2'").arg(hold, done);
        if (way == QLatin1String("application ends")) {
            const QString ready = path(QStringLiteral("ready-") + way);
            // In this row the script ignores TERM and creates the ready file before anything else.
            script.prepend(QStringLiteral("trap '' TERM; : > '%1'; ").arg(ready));
            ChildCommand helper;
            helper.program = QStringLiteral(CHILD_EXIT_HELPER);
            // The helper gets the script and the ready path and prints a pid, checked to be above
            // 1; the script must still finish after the helper has exited.
            helper.arguments = {script, ready};
            const auto exit = test::await(ChildProcess::run(m_clock, helper, 60s, {}));
            QVERIFY(exit && exit->succeeded());
            const pid_t child = pid_t(exit->output.trimmed().toInt());
            QVERIFY(child > 1);
            QFile::remove(hold);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 30000);
            return;
        }

        test::FakeClock clock;
        std::stop_source stop;
        auto child = std::make_unique<ChildProcess>(clock);
        ChildCommand command = shell(script);
        // Marks the child to run to its end, so none of the ways out below may signal it.
        command.runsToItsEnd = true;
        auto started = child->start(command, {});
        QVERIFY(test::finishes(started));
        const pid_t leader = pid_t(child->pid());
        std::optional<QCoro::Task<std::optional<ChildExit>>> waiting;
        if (way == QLatin1String("end")) {
            child->end();
        } else if (way == QLatin1String("destroyed")) {
            child.reset();
        } else {
            waiting.emplace(child->finished(5s, stop.get_token()));
            if (way == QLatin1String("deadline")) {
                QCOMPARE(clock.sleepers(), 1);
                clock.advance(5s);
            } else {
                stop.request_stop();
            }
            QVERIFY(test::finishes(*waiting));
        }
        // Every way out has left the leader running.
        QVERIFY(!isGone(leader));
        QFile::remove(hold);
        // Removing hold lets the script finish its work.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 30000);
        // Once finished, the leader is reaped, so kill(pid, 0) fails.
        QTRY_VERIFY_WITH_TIMEOUT(isGone(leader), 30000);
    }

    void deadlineAnswersNone()
    {
        test::FakeClock clock;
        auto exit = ChildProcess::run(clock, shell(QStringLiteral("sleep 60")), 3s, {});
        QTRY_COMPARE(clock.sleepers(), 1); // started, now waiting for the deadline
        // One millisecond short of the deadline the task is still pending.
        clock.advance(3s - 1ms);
        QVERIFY(!exit.isReady());
        clock.advance(1ms);
        // At the deadline itself run answers no exit.
        QCOMPARE(test::await(std::move(exit)), std::nullopt);
    }

    // A task's failure reaches its owner; a cancellation ends quietly.
    void taskErrorsAreReported_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("failure") << false;
        QTest::newRow("cancellation") << true;
    }
    void taskErrorsAreReported()
    {
        QFETCH(bool, cancelled);
        QStringList seen;
        TaskHandle handle;
        // The task factory ignores its stop token; the second callback receives the task's
        // exception.
        handle.start([cancelled](std::stop_token) { return failing(cancelled); },
                     [&seen](std::exception_ptr error) {
                         try {
                             std::rethrow_exception(error);
                         } catch (const SystemError &system) {
                             seen.append(system.description());
                         } catch (...) {
                             seen.append(QStringLiteral("other"));
                         }
                     });
        // Right after start the handle is no longer running, since the task has already ended.
        QVERIFY(!handle.isRunning());
        // A SystemError reaches the callback with its description; a Cancelled never reaches it.
        QCOMPARE(seen, cancelled ? QStringList() : QStringList{QStringLiteral("失败。")});
    }
};

QTEST_GUILESS_MAIN(ChildProcessTest)
#include "tst_child_process.moc"
