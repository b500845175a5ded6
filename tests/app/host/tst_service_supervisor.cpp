// The service supervisor on its own, against the stand-in host service (and small scripts) run
// by the real Node.js, with a fake clock for its waits.
#include "app/host/ServiceSupervisor.h"

#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <memory>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using StopAction = ServiceSupervisor::StopAction;

// Milliseconds allowed for each QTRY wait on something the real child does; waits on the fake
// clock need none, since its callbacks run inside advance().
constexpr int kChildEventTimeout = 20000;

// A configured binary wins; otherwise PATH is searched, giving an empty string when no node is
// found.
QString nodeExecutable()
{
    const QString configured = qEnvironmentVariable("VELTRANO_NODE_BINARY");
    return configured.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : configured;
}

// Path of the host service's entry script inside the bundle; initTestCase checks that it exists.
QString hostScript()
{
    return test::bundlePath() + QStringLiteral("/Contents/Resources/host/main.mjs");
}

// A file's contents, empty while it does not exist.
QByteArray contents(const QString &path)
{
    QFile file(path);
    // Any failure to open, not only a missing file, yields an empty array, so a caller polling for
    // content keeps waiting.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether a process still runs: a zombie has ended, whoever reaps it.
bool runs(qint64 pid)
{
    // Pids 0 and 1 count as not running, so the pid 0 of a supervisor without a service never
    // does.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 1 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may itself hold spaces or parentheses, so the state is found
    // after the last ")": in "12 (node) S 1", the character two places past ")" is S.
    const qsizetype end = line.lastIndexOf(')');
    // A line too short to hold the state counts as not running.
    return end >= 0 && line.size() > end + 2 && line.at(end + 2) != 'Z';
}

// The processes of a group that still run.
QList<qint64> runningMembers(qint64 group)
{
    QList<qint64> members;
    // Scans every numeric entry under /proc, so processes that are not children of this test are
    // found too.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the listing and the open; such entries are skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // After the command's closing parenthesis: state, parent, group.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // Zombies are left out as in runs(), since they have ended even if not yet reaped.
        if (fields.size() > 2 && fields.at(0) != "Z" && fields.at(2).toLongLong() == group)
            members.append(pid);
    }
    return members;
}

// The shared_ptr keeps the result slot alive for both the coroutine and the caller; it stays empty
// until the send completes.
QCoro::Task<void> record(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> outcome)
{
    *outcome = co_await std::move(task);
}

// One supervisor and what its callbacks reported.
struct Harness {
    // The supervisor is created in the body, and clock is declared before it, so the clock is
    // built first and destroyed last.
    Harness() { supervisor = std::make_unique<ServiceSupervisor>(clock); }

    // The stand-in host service, steered by `scenario` (JSON) when given.
    ServiceSupervisor::Launch standIn(const QByteArray &scenario = {})
    {
        // Written afresh on every call; the relay URL is the only setting given to the host.
        const QString config = dir.filePath(QStringLiteral("config.json"));
        test::writeFile(config, "{\"relayUrl\": \"https:\\/\\/veltrano.example\"}\n");
        ServiceSupervisor::Launch launch;
        launch.node = nodeExecutable();
        launch.arguments = {hostScript(), QStringLiteral("--config"), config,
                            QStringLiteral("--desktop-control")};
        launch.environment = QProcessEnvironment::systemEnvironment();
        // Removed so a scenario from the test runner's environment cannot reach a launch that
        // passes none; an empty scenario means none.
        launch.environment.remove(QStringLiteral("VELTRANO_STANDIN_SCENARIO"));
        if (!scenario.isEmpty()) {
            const QString file = dir.filePath(QStringLiteral("scenario.json"));
            test::writeFile(file, scenario);
            launch.environment.insert(QStringLiteral("VELTRANO_STANDIN_SCENARIO"), file);
        }
        // Every launch from one harness logs to the same host.log, which logged() reads.
        launch.logFile = logPath();
        return launch;
    }

    void launch(ServiceSupervisor::Launch launch)
    {
        // Failures are only collected; the optional stop action passed with a failure is ignored
        // here.
        supervisor->launch(
            std::move(launch),
            [this](const QString &problem, std::optional<ServiceSupervisor::StopAction>) {
                failures.append(problem);
            },
            [this](ServiceSupervisor::Exit exit) {
                // What the owner sees when it hears of the exit.
                releasedAtExit.append(!supervisor->hasService() && !supervisor->isStopping() &&
                                      supervisor->pid() == 0 && !supervisor->pipe());
                // Read through the QPointer saved at launch, since releasedAtExit expects
                // supervisor->pipe() to be null by the time this callback runs.
                pipeOpenAtExit.append(launchedPipe && launchedPipe->isOpen());
                exits.append(exit);
            });
        // Saved right after launch(); a QPointer turns null if the pipe object is deleted, so
        // later reads never touch a dangling pointer.
        launchedPipe = supervisor->pipe();
    }

    // Launches and waits until the child has exited of its own accord.
    bool crashOnce(std::chrono::milliseconds uptime = 0ms)
    {
        // Counting exits beforehand lets the wait notice this crash even when earlier exits were
        // recorded.
        const qsizetype before = exits.size();
        // The child exits with code 1 as soon as it runs, a quick failure unless uptime is added.
        launch(standIn("{\"crash\": {\"afterMs\": 0, \"exitCode\": 1}}"));
        // Advanced before the event loop can deliver the exit, so the fake clock shows exactly
        // this much uptime for the run.
        clock.advance(uptime);
        // Answers false when no exit arrives in time; every caller wraps it in QVERIFY.
        return QTest::qWaitFor([&] { return exits.size() > before; }, kChildEventTimeout);
    }

    QString logPath() const { return dir.filePath(QStringLiteral("host.log")); }
    // Searches the whole log, lines from earlier launches of the same harness included.
    bool logged(const QString &line) const { return QString::fromUtf8(contents(logPath())).contains(line); }

    // Sends one request on the current pipe and waits for its outcome (none when it did not end).
    std::optional<bool> request(const QString &command)
    {
        // A service must be running: the current pipe is used without a check.
        const auto outcome = std::make_shared<std::optional<bool>>();
        QCoro::Task<void> task = record(supervisor->pipe()->send(command), outcome);
        // finishes gives up on a send that never completes, which is reported as nullopt rather
        // than a result.
        if (!test::finishes(task))
            return std::nullopt;
        return *outcome;
    }

    test::FakeClock clock; // outlives the supervisor
    QTemporaryDir dir;
    std::unique_ptr<ServiceSupervisor> supervisor;
    // Pipe of the latest launch, kept apart from supervisor->pipe() so its state can still be read
    // after the supervisor lets go of it.
    QPointer<DesktopHostPipe> launchedPipe;
    // Text of each failure callback; launchFailure expects exactly one per failed launch.
    QStringList failures;
    // One entry per exit callback in arrival order; releasedAtExit and pipeOpenAtExit line up with
    // it index by index.
    QList<ServiceSupervisor::Exit> exits;
    QList<bool> releasedAtExit;
    QList<bool> pipeOpenAtExit;
};

} // namespace

// Each test builds its own Harness, so no supervisor, clock or temporary folder is shared between
// tests.
class ServiceSupervisorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Every test launches a real Node.js, so the case stops at once without one.
        QVERIFY2(!nodeExecutable().isEmpty(), "Node.js is needed");
        QVERIFY(QFile::exists(hostScript()));
    }

    void launchFailure_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("logInMissingFolder");

        // A name in the temporary folder that is never created.
        QTest::newRow("missing executable") << QStringLiteral("no-such-node") << false;
        // plain-file is written by launchFailure as a small shell script; this row expects it
        // cannot be started.
        QTest::newRow("not executable") << QStringLiteral("plain-file") << false;
        // The temporary folder itself once cleanPath removes the dot.
        QTest::newRow("a folder") << QStringLiteral(".") << false;
        // An empty node value clears launch.node entirely.
        QTest::newRow("no program") << QString() << false;
        // Node itself is fine here, but the log path lies in a folder that does not exist, so the
        // launch fails there instead.
        QTest::newRow("log cannot be written") << QStringLiteral("node") << true;
    }

    // A child that cannot run is reported once, from the event loop, with the text to show; no
    // exit is ever reported for it, and the next launch works as usual.
    void launchFailure()
    {
        QFETCH(QString, node);
        QFETCH(bool, logInMissingFolder);
        Harness harness;
        QVERIFY(harness.dir.isValid());
        // Only the "not executable" row launches this file; the other rows ignore it.
        test::writeFile(harness.dir.filePath(QStringLiteral("plain-file")), "#!/bin/sh\nexit 0\n");
        ServiceSupervisor::Launch launch = harness.standIn();
        // The node column is a path relative to the temporary folder, except the literal "node"
        // for the real binary and an empty string for no program.
        if (node == QLatin1String("node"))
            launch.node = nodeExecutable();
        else if (!node.isEmpty())
            launch.node = QDir::cleanPath(harness.dir.filePath(node));
        else
            launch.node.clear();
        if (logInMissingFolder)
            launch.logFile = harness.dir.filePath(QStringLiteral("missing/host.log"));

        harness.launch(std::move(launch));
        QVERIFY(harness.failures.isEmpty()); // never inside launch()
        QTRY_COMPARE_WITH_TIMEOUT(harness.failures.size(), 1, kChildEventTimeout);
        QCOMPARE(harness.failures.first(), QStringLiteral("无法启动 Veltrano 服务。"));
        // After a failed launch the supervisor holds no service, pipe or pid, and stop answers
        // false because there is nothing to stop.
        QVERIFY(!harness.supervisor->hasService());
        QVERIFY(!harness.supervisor->pipe());
        QCOMPARE(harness.supervisor->pid(), qint64(0));
        QVERIFY(!harness.supervisor->stop(StopAction::stop));

        // Callbacks come in order, so a stray exit of the failed launch would come first.
        harness.launch(harness.standIn());
        // The same supervisor must launch again as usual, so stop now answers true.
        QVERIFY(harness.supervisor->stop(StopAction::stop));
        QTRY_COMPARE_WITH_TIMEOUT(harness.exits.size(), 1, kChildEventTimeout);
        QCOMPARE(harness.exits.first().action, std::optional(StopAction::stop));
        // Still a single failure: the successful run added none.
        QCOMPARE(harness.failures.size(), 1);
    }

    void exitAfterRequestedStop_data()
    {
        QTest::addColumn<StopAction>("action");
        QTest::newRow("stop") << StopAction::stop;
        QTest::newRow("restart") << StopAction::restart;
        QTest::newRow("quit") << StopAction::quit;
    }

    // The "stop" request ends the child; its exit carries the action that was asked for.
    void exitAfterRequestedStop()
    {
        QFETCH(StopAction, action);
        Harness harness;
        QVERIFY(harness.dir.isValid());
        harness.launch(harness.standIn());
        QVERIFY(harness.supervisor->hasService());
        QVERIFY(harness.supervisor->pid() > 1);
        // Waits until the host logged that it started, so the stop request reaches a running
        // service.
        QTRY_VERIFY_WITH_TIMEOUT(harness.logged(QStringLiteral("started")), kChildEventTimeout);

        // stop answers true while a service runs, and the supervisor is in its stopping state at
        // once, before the child has exited.
        QVERIFY(harness.supervisor->stop(action));
        QVERIFY(harness.supervisor->isStopping());
        // Only the restart action marks the supervisor as restarting.
        QCOMPARE(harness.supervisor->isRestarting(), action == StopAction::restart);
        QTRY_COMPARE_WITH_TIMEOUT(harness.exits.size(), 1, kChildEventTimeout);
        QVERIFY(harness.logged(QStringLiteral("received \"stop\"")));
        QCOMPARE(harness.exits.first().action, std::optional(action));
        // The child obeyed the stop request and exited with status 0.
        QCOMPARE(harness.exits.first().status, 0);
        // At the exit callback the supervisor had already dropped service, pid and pipe and left
        // the stopping state.
        QCOMPARE(harness.releasedAtExit, QList<bool>{true});
        QVERIFY(harness.failures.isEmpty());
    }

    void unexpectedExit_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("status");
        // For a normal exit the status is the exit code.
        QTest::newRow("exit status") << QByteArray("{\"crash\": {\"afterMs\": 0, \"exitCode\": 3}}") << 3;
        // For a child killed by a signal the status is the signal number.
        QTest::newRow("signal") << QByteArray("{\"crash\": {\"afterMs\": 0, \"signal\": \"SIGKILL\"}}")
                                << int(SIGKILL);
    }

    void unexpectedExit()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(int, status);
        Harness harness;
        QVERIFY(harness.dir.isValid());
        harness.launch(harness.standIn(scenario));
        QTRY_COMPARE_WITH_TIMEOUT(harness.exits.size(), 1, kChildEventTimeout);
        // No stop was asked for, so the exit carries no action.
        QVERIFY(!harness.exits.first().action);
        QCOMPARE(harness.exits.first().status, status);
        QCOMPARE(harness.releasedAtExit, QList<bool>{true});
        QVERIFY(!harness.supervisor->isRestartScheduled()); // only the owner schedules one
    }

    void stopEscalation_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("seen");
        // A refusal is followed by SIGTERM to the group, which this child ignores.
        QTest::newRow("refused") << QByteArray("{\"commands\": {\"stop\": {\"reply\": \"false\"}}, "
                                               "\"ignoreSigterm\": true}")
                                 << QStringLiteral("SIGTERM ignored");
        // A stop request that never gets an answer escalates the same way; this row only waits
        // until the request was received.
        QTest::newRow("never answered") << QByteArray("{\"commands\": {\"stop\": {\"reply\": \"never\"}}, "
                                                      "\"ignoreSigterm\": true}")
                                        << QStringLiteral("received \"stop\"");
    }

    // A child that neither stops nor yields to SIGTERM is killed the grace after the request.
    void stopEscalation()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(QString, seen);
        Harness harness;
        QVERIFY(harness.dir.isValid());
        harness.launch(harness.standIn(scenario));
        QTRY_VERIFY_WITH_TIMEOUT(harness.logged(QStringLiteral("started")), kChildEventTimeout);

        // Restart is asked for so the test can also check that the action survives the kill.
        QVERIFY(harness.supervisor->stop(StopAction::restart));
        QTRY_VERIFY_WITH_TIMEOUT(harness.logged(seen), kChildEventTimeout);
        // One millisecond short of the grace, counted from the stop request on the fake clock.
        harness.clock.advance(ServiceSupervisor::kKillGrace - 1ms);
        // A kill would have been sent inside advance(): the child still answers afterwards.
        QCOMPARE(harness.request(QStringLiteral("reloadCodex")), std::optional(true));
        QVERIFY(harness.exits.isEmpty());

        // Reaching the grace exactly sends SIGKILL, which the child cannot ignore.
        harness.clock.advance(1ms);
        QTRY_COMPARE_WITH_TIMEOUT(harness.exits.size(), 1, kChildEventTimeout);
        // The status is the signal number, as in the signal row of unexpectedExit.
        QCOMPARE(harness.exits.first().status, int(SIGKILL));
        QCOMPARE(harness.exits.first().action, std::optional(StopAction::restart));
        QCOMPARE(harness.releasedAtExit, QList<bool>{true});
    }

    void secondStopRequest_data()
    {
        QTest::addColumn<StopAction>("first");
        QTest::addColumn<StopAction>("second");
        QTest::addColumn<StopAction>("expected");
        // Across these rows a later action replaces an earlier one, except that quit is never
        // replaced.
        QTest::newRow("stop, then restart") << StopAction::stop << StopAction::restart << StopAction::restart;
        QTest::newRow("restart, then stop") << StopAction::restart << StopAction::stop << StopAction::stop;
        QTest::newRow("stop, then quit") << StopAction::stop << StopAction::quit << StopAction::quit;
        QTest::newRow("restart, then quit") << StopAction::restart << StopAction::quit << StopAction::quit;
        QTest::newRow("quit, then stop") << StopAction::quit << StopAction::stop << StopAction::quit;
        QTest::newRow("quit, then restart") << StopAction::quit << StopAction::restart << StopAction::quit;
    }

    void secondStopRequest()
    {
        QFETCH(StopAction, first);
        QFETCH(StopAction, second);
        QFETCH(StopAction, expected);
        Harness harness;
        QVERIFY(harness.dir.isValid());
        harness.launch(harness.standIn());
        QTRY_VERIFY_WITH_TIMEOUT(harness.logged(QStringLiteral("started")), kChildEventTimeout);

        QVERIFY(harness.supervisor->stop(first));
        // A second stop while already stopping answers true as well.
        QVERIFY(harness.supervisor->stop(second));
        QCOMPARE(harness.supervisor->isRestarting(), expected == StopAction::restart);
        // A single exit follows, carrying the action that won.
        QTRY_COMPARE_WITH_TIMEOUT(harness.exits.size(), 1, kChildEventTimeout);
        QCOMPARE(harness.exits.first().action, std::optional(expected));
        QCOMPARE(harness.exits.first().status, 0);
    }

    // Quick failures in a row wait longer each time; after three of them none is scheduled.
    void quickFailuresBackOff()
    {
        Harness harness;
        QVERIFY(harness.dir.isValid());
        int restarts = 0;
        // The delay doubles with each quick failure: 2, 4 and 8 seconds for the first three.
        const QList<Duration> delays{2s, 4s, 8s};
        for (const Duration delay : delays) {
            QVERIFY(harness.crashOnce());
            // The test schedules each restart itself after the exit, since the supervisor
            // schedules none on its own.
            QVERIFY(harness.supervisor->scheduleRestart([&restarts] { ++restarts; }));
            QVERIFY(harness.supervisor->isRestartScheduled());
            const int before = restarts;
            // One millisecond early the callback has not run; the last millisecond runs it inside
            // advance().
            harness.clock.advance(delay - 1ms);
            QCOMPARE(restarts, before);
            harness.clock.advance(1ms);
            QCOMPARE(restarts, before + 1);
            // A restart that has fired is no longer scheduled.
            QVERIFY(!harness.supervisor->isRestartScheduled());
        }
        // After three quick failures the count equals kQuickRestarts.
        QCOMPARE(harness.supervisor->backoff().failures, ServiceSupervisor::kQuickRestarts);

        QVERIFY(harness.crashOnce());
        // The next quick failure is refused: scheduleRestart answers false and nothing fires even
        // after ten minutes.
        QVERIFY(!harness.supervisor->scheduleRestart([&restarts] { ++restarts; }));
        QVERIFY(!harness.supervisor->isRestartScheduled());
        harness.clock.advance(600s);
        QCOMPARE(restarts, int(delays.size()));
    }

    void healthyUptimeForgetsFailures_data()
    {
        QTest::addColumn<Duration>("uptime");
        QTest::addColumn<bool>("scheduled");
        // One millisecond short of kHealthyUptime is still a quick failure, so with the limit
        // reached nothing is scheduled.
        QTest::newRow("just short of healthy") << Duration(ServiceSupervisor::kHealthyUptime - 1ms) << false;
        // Exactly kHealthyUptime forgets the earlier failures, so this crash counts as the first:
        // failures becomes 1 and the delay is 2 seconds again.
        QTest::newRow("healthy") << Duration(ServiceSupervisor::kHealthyUptime) << true;
    }

    void healthyUptimeForgetsFailures()
    {
        QFETCH(Duration, uptime);
        QFETCH(bool, scheduled);
        Harness harness;
        QVERIFY(harness.dir.isValid());
        int restarts = 0;
        for (int i = 0; i < ServiceSupervisor::kQuickRestarts; ++i) {
            QVERIFY(harness.crashOnce());
            QVERIFY(harness.supervisor->scheduleRestart([&restarts] { ++restarts; }));
            // 600 seconds is longer than any of the delays, so each scheduled restart has fired
            // before the next crash.
            harness.clock.advance(600s);
        }
        QCOMPARE(restarts, ServiceSupervisor::kQuickRestarts);

        // uptime is a Duration, while crashOnce takes milliseconds, hence the cast.
        QVERIFY(harness.crashOnce(std::chrono::duration_cast<std::chrono::milliseconds>(uptime)));
        QCOMPARE(harness.supervisor->scheduleRestart([&restarts] { ++restarts; }), scheduled);
        QCOMPARE(harness.supervisor->backoff().failures, scheduled ? 1 : ServiceSupervisor::kQuickRestarts);
        if (scheduled) {
            // Back to the first, shortest delay.
            harness.clock.advance(2s - 1ms);
            QCOMPARE(restarts, ServiceSupervisor::kQuickRestarts);
            harness.clock.advance(1ms);
            QCOMPARE(restarts, ServiceSupervisor::kQuickRestarts + 1);
        }
    }

    void cancelAndResetRestart()
    {
        Harness harness;
        QVERIFY(harness.dir.isValid());
        int restarts = 0;
        QVERIFY(harness.crashOnce());
        QVERIFY(harness.supervisor->scheduleRestart([&restarts] { ++restarts; }));
        // Cancelling also drops the pending wait on the clock, so it has no sleepers left.
        harness.supervisor->cancelRestart();
        QVERIFY(!harness.supervisor->isRestartScheduled());
        QCOMPARE(harness.clock.sleepers(), 0);
        harness.clock.advance(600s);
        QCOMPARE(restarts, 0);

        // A cancelled restart still counted as a failure; a reset forgets them all.
        for (int i = 1; i < ServiceSupervisor::kQuickRestarts; ++i) {
            // The loop starts at 1 because the cancelled restart already counted as one failure;
            // the remaining crashes bring the count to the limit.
            QVERIFY(harness.crashOnce());
            QVERIFY(harness.supervisor->scheduleRestart([&restarts] { ++restarts; }));
            harness.clock.advance(600s);
        }
        QVERIFY(harness.crashOnce());
        QVERIFY(!harness.supervisor->scheduleRestart([&restarts] { ++restarts; }));
        // The reset clears the count while the limit is reached, and the next scheduleRestart gets
        // the first, 2-second delay.
        harness.supervisor->resetBackoff();
        QCOMPARE(harness.supervisor->backoff().failures, 0);
        const int before = restarts;
        QVERIFY(harness.supervisor->scheduleRestart([&restarts] { ++restarts; }));
        harness.clock.advance(2s);
        QCOMPARE(restarts, before + 1);
    }

    // The pipe belongs to one run: it carries requests while the child runs, and by the time the
    // exit is heard it is closed and whatever was pending on it has failed.
    void pipeLivesWithTheRun()
    {
        Harness harness;
        QVERIFY(harness.dir.isValid());
        // The host never replies to reloadDeepSeek, so a send of it stays pending until the run
        // ends.
        harness.launch(harness.standIn("{\"commands\": {\"reloadDeepSeek\": {\"reply\": \"never\"}}}"));
        QVERIFY(harness.supervisor->pipe());
        QVERIFY(harness.supervisor->pipe()->isOpen());
        // A command with a normal reply answers true while the run lives.
        QCOMPARE(harness.request(QStringLiteral("reloadCodex")), std::optional(true));

        const auto pending = std::make_shared<std::optional<bool>>();
        QCoro::Task<void> waiting =
            record(harness.supervisor->pipe()->send(QStringLiteral("reloadDeepSeek")), pending);
        // Stops only after the host logged the request, so the pending send is in flight when the
        // child goes.
        QTRY_VERIFY_WITH_TIMEOUT(harness.logged(QStringLiteral("received \"reloadDeepSeek\"")),
                                 kChildEventTimeout);
        QVERIFY(harness.supervisor->stop(StopAction::stop));
        QTRY_COMPARE_WITH_TIMEOUT(harness.exits.size(), 1, kChildEventTimeout);
        // By the exit callback the pipe of this launch is closed.
        QCOMPARE(harness.pipeOpenAtExit, QList<bool>{false});
        QCOMPARE(harness.releasedAtExit, QList<bool>{true});
        // The pending send resolves to false once the pipe closes, instead of hanging.
        QTRY_VERIFY_WITH_TIMEOUT(waiting.isReady(), kChildEventTimeout);
        QCOMPARE(*pending, std::optional(false));
    }

    // Destroying the supervisor ends a running service with everything in its process group, even
    // processes that ignore SIGTERM; no callback comes afterwards.
    void destructorEndsTheProcessGroup()
    {
        Harness harness;
        QVERIFY(harness.dir.isValid());
        // The grandchild writes its pid here followed by a newline.
        const QString pidFile = harness.dir.filePath(QStringLiteral("grandchild.pid"));
        ServiceSupervisor::Launch launch = harness.standIn();
        // The grandchild stays in the service's group; both ignore SIGTERM.
        launch.arguments = {
            QStringLiteral("-e"),
            QStringLiteral("const { spawn } = require('child_process');"
                           "process.on('SIGTERM', () => {});"
                           "spawn(process.execPath, ['-e', \"process.on('SIGTERM', () => {});"
                           "require('fs').writeFileSync(process.argv[1], process.pid + '\\\\n');"
                           "setInterval(() => {}, 1 << 30);\", process.argv[1]], { stdio: 'ignore' });"
                           "setInterval(() => {}, 1 << 30);"),
            pidFile};
        harness.launch(std::move(launch));
        // The service's pid doubles as its process group id, as runningMembers(service) relies on.
        const qint64 service = harness.supervisor->pid();
        QVERIFY(service > 1);
        // The trailing newline shows the pid was written in full, not in part.
        QTRY_VERIFY_WITH_TIMEOUT(contents(pidFile).endsWith('\n'), kChildEventTimeout);
        const qint64 grandchild = contents(pidFile).trimmed().toLongLong();
        QVERIFY(runs(service));
        QVERIFY(runs(grandchild));
        QVERIFY(runningMembers(service).contains(grandchild));

        // Destroying the supervisor, not stop(), is what ends the group here.
        harness.supervisor.reset();
        // Waits until no member of the service's group still runs, zombies excluded.
        QTRY_VERIFY_WITH_TIMEOUT(runningMembers(service).isEmpty(), kChildEventTimeout);
        QVERIFY(!runs(service));
        QVERIFY(!runs(grandchild));
        // Neither an exit nor a failure callback came after destruction.
        QVERIFY(harness.exits.isEmpty());
        QVERIFY(harness.failures.isEmpty());
    }
};

} // namespace veltrano

QTEST_GUILESS_MAIN(veltrano::ServiceSupervisorTest)
#include "tst_service_supervisor.moc"
