#include "HostControllerFixture.h"
#include "HostControllerParts.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

namespace {

// Reads a NUL-separated /proc entry such as cmdline or environ; a process that is gone or
// unreadable gives an empty list, which callers treat as "no match" (non-numeric /proc names
// become pid 0, whose entry does not exist).
QList<QByteArray> procList(qint64 pid, const char *file)
{
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly))
        return {};
    // The entry ends with a NUL, so splitting leaves an empty last item: "node\0main.mjs\0" gives
    // ["node", "main.mjs", ""], and the empty one is dropped.
    QList<QByteArray> items = proc.readAll().split('\0');
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

// The environment variable wins when set and non-empty; otherwise node is looked up on PATH, and
// the result is empty if it is not found there.
QString nodeBinary()
{
    const QString configured = qEnvironmentVariable("VELTRANO_NODE_BINARY");
    return configured.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : configured;
}

// While it lives, the orphans of the processes we start become our children, so that we can
// reap them and see what ended them.
struct Subreaper {
    // The flag is cleared again on destruction so that later tests do not adopt orphans they never
    // started; the return values of prctl are not checked.
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The signal that ended `pid`, reaped here: 0 while it runs, -1 when it is not our child (any
// more), 256 + status when it exited.
int reapedBy(pid_t pid)
{
    // Zero-initialised because with WNOHANG a child that has not ended leaves si_pid at 0, which
    // is how "still running" is told apart below.
    siginfo_t info{};
    // A failing waitid (for instance ECHILD, when the pid is not our child or was already reaped)
    // is reported as -1.
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG) != 0)
        return -1;
    if (info.si_pid != pid)
        return 0;
    // Exit statuses are offset by 256 so they cannot equal a signal number: exit code 3 gives 259,
    // while a child killed by SIGTERM gives 15.
    return info.si_code == CLD_EXITED ? 256 + info.si_status : info.si_status;
}

// Ends (and reaps) whatever of `pids` still runs when a test leaves.
struct Leftovers {
    QList<pid_t> pids;
    ~Leftovers()
    {
        // kill succeeds only while the process exists, and only then is the blocking waitid used
        // to reap it, so no zombie is left behind and an already reaped pid is not waited on.
        for (const pid_t pid : std::as_const(pids)) {
            siginfo_t info{};
            // The pid > 1 guard matters: kill(0, ...) would signal the test's own process group
            // and kill(1, ...) init, and launches that read no pid append 0 here.
            if (pid > 1 && ::kill(pid, SIGKILL) == 0)
                ::waitid(P_PID, id_t(pid), &info, WEXITED);
        }
    }
};

// Reads one pid per line; lines whose number is 1 or less are skipped, which also drops the empty
// item after the trailing newline ("4321\n" gives [4321]). A missing file gives an empty list, so
// value(0) yields 0 while a test is still waiting for it.
QList<pid_t> pidsIn(const QString &path)
{
    QList<pid_t> pids;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.toInt() > 1)
                pids.append(pid_t(line.toInt()));
        }
    }
    return pids;
}

} // namespace

class HostServiceTest : public QObject {
    Q_OBJECT

private:
    // Recreated in init() for each test function and each data row, so every test gets its own
    // directory, clock and defaults.
    std::unique_ptr<ControllerFixture> m_fixture;
    // Made by the fixture's make(); cleanup() resets it before the fixture, the reverse of the
    // order in which they are created.
    std::unique_ptr<HostController> m_controller;
    QString m_scenario;

    void scenario(const QByteArray &json) { writeFile(m_scenario, json); }

    // Replaces any earlier controller with one on the given bundle that is bound to kAccount but
    // not yet started.
    HostController &bound(const QString &bundle = bundlePath())
    {
        m_fixture->writeConfiguration(boundConfiguration());
        m_controller = m_fixture->make(bundle);
        m_controller->setAccountAccess(kAccount);
        return *m_controller;
    }

    // Spins the event loop in real time (not the fake clock) until the condition holds or the time
    // runs out, and reports which happened.
    bool waitUntil(const std::function<bool()> &condition, int ms = 10000)
    {
        return QTest::qWaitFor(condition, ms);
    }

    // Empty while the log file cannot be read, so callers can poll it for text before the service
    // has written anything.
    QByteArray log() const
    {
        QFile file(m_fixture->data.log());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Advances the fake clock one poll interval at a time so that the monitor reads the file.
    void poll(int passes = 1)
    {
        for (int i = 0; i < passes; ++i) {
            // 650 ms per pass; processEvents after each step lets queued work run before the next
            // advance.
            m_fixture->clock.advance(650ms);
            QCoreApplication::processEvents();
        }
    }

    void writeStatus(const QByteArray &bytes)
    {
        // Writes the status file with owner-only mode 0600, standing in for a status the service
        // would write.
        AppData::writePrivate(bytes, m_fixture->data.status(), 0600);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without an explicit node binary, the suite stops here if node is not on PATH, since
        // every launch needs one.
        if (qEnvironmentVariableIsEmpty("VELTRANO_NODE_BINARY"))
            QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty());
    }

    void init()
    {
        m_fixture = std::make_unique<ControllerFixture>();
        m_scenario = m_fixture->directory.filePath(QStringLiteral("scenario.json"));
        scenario("{}");
        // Set before any controller exists, so every service launched later inherits the variable
        // and reads the scenario file.
        qputenv("VELTRANO_STANDIN_SCENARIO", m_scenario.toLocal8Bit());
    }

    void cleanup()
    {
        // The controller goes first, while the fixture it was made from is still alive.
        m_controller.reset();
        m_fixture.reset();
    }

    void startsTheServiceAsTheStandInExpects()
    {
        // A fake codex executable: a bare shebang script that is owner-readable and executable,
        // only so the path resolves.
        const QString codex = m_fixture->directory.filePath(QStringLiteral("bin/codex"));
        QDir().mkpath(QFileInfo(codex).path());
        writeFile(codex, "#!/bin/sh\n");
        QFile::setPermissions(codex, QFile::ReadOwner | QFile::ExeOwner);
        HostConfiguration configuration = boundConfiguration();
        configuration.codexBin = codex;
        configuration.codexLocalRuntime = true;
        configuration.codexLocalRuntimeHome = QStringLiteral("/tmp/codex-home");
        m_fixture->writeConfiguration(configuration);
        // A stale status and log, so the test can show that a start removes the old status and
        // empties the log.
        writeFile(m_fixture->data.status(), "{\"state\": \"online\"}");
        writeFile(m_fixture->data.log(), "a log of an earlier run\n");
        m_controller = m_fixture->make();
        m_controller->setAccountAccess(kAccount);

        m_controller->start();
        // On failure the message shows the controller's problem, if it has one.
        QVERIFY2(m_controller->hasService(), qPrintable(m_controller->problem().value_or(QString())));
        QCOMPARE(m_controller->connection(), Connection::starting);
        QCOMPARE(fileMode(m_fixture->data.log()), 0600);
        const qint64 pid = HostControllerParts::supervisor(*m_controller).pid();
        // The child may still be between fork and exec.
        QTRY_COMPARE(procList(pid, "cmdline").size(), 5);
        const auto arguments = procList(pid, "cmdline");
        // Entry 0 is the node binary, which can come from the environment, so only the later
        // entries are compared.
        QCOMPARE(arguments[1], (bundlePath() + QStringLiteral("/Contents/Resources/host/main.mjs")).toUtf8());
        QCOMPARE(arguments.mid(2), (QList<QByteArray>{"--config", m_fixture->data.configuration().toUtf8(),
                                                      "--desktop-control"}));
        const auto environment = procList(pid, "environ");
        // The configured codex path and local runtime home both reach the service through its
        // environment.
        QVERIFY(environment.contains("VELTRANO_RESOLVED_CODEX_BIN=" + codex.toUtf8()));
        QVERIFY(environment.contains("CODEX_HOME=/tmp/codex-home"));
        const auto path = std::find_if(environment.begin(), environment.end(),
                                       [](const QByteArray &entry) { return entry.startsWith("PATH="); });
        QVERIFY(path != environment.end());
        // The tool directories, joined with ':', sit at the end of PATH, after whatever it held
        // before.
        QVERIFY(path->endsWith(
            HostController::toolDirectories(QDir::homePath()).join(QLatin1Char(':')).toUtf8()));

        // The old status file is gone; the stand-in's own arrives through the monitor.
        QVERIFY(waitUntil([&] {
            poll();
            return m_controller->connection() == Connection::online;
        }));
        QVERIFY(m_controller->agentStatus(QStringLiteral("claude")));
        QVERIFY(log().contains("started"));
        QVERIFY(!log().contains("earlier run")); // emptied before the launch, never appended to
        m_controller->openLog();
        // openLog hands exactly the log path to the fake desktop.
        QCOMPARE(m_fixture->desktop.opened, QStringList{m_fixture->data.log()});

        // Starting again changes nothing, not even the problem.
        m_controller->start();
        // The pid is unchanged, so the second start launched nothing new.
        QCOMPARE(HostControllerParts::supervisor(*m_controller).pid(), pid);

        m_controller->stop();
        QVERIFY(m_controller->isStopping());
        // While stopping, the agent statuses are dropped at once, before the service has exited.
        QCOMPARE(m_controller->connection(), Connection::stopping);
        QVERIFY(!m_controller->agentStatus(QStringLiteral("claude")));
        QVERIFY(waitUntil([&] { return !m_controller->hasService(); }));
        // A requested stop leaves neither a problem nor a status behind.
        QVERIFY(!m_controller->problem());
        QVERIFY(!m_controller->status());
    }

    // Each row names a setup and the exact problem start() must report; the three account-binding
    // cases share one message.
    void refusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("problem");
        QTest::newRow("signed out") << "signedOut"
                                    << "请先在此 Mac 登录 Veltrano。";
        QTest::newRow("another account") << "otherAccount"
                                         << "请先在此 Mac 登录 Veltrano。";
        QTest::newRow("invalid binding") << "badHostId"
                                         << "请先在此 Mac 登录 Veltrano。";
        QTest::newRow("paused") << "paused"
                                << "请在「设备」恢复服务。";
        QTest::newRow("missing host script") << "noScript"
                                             << "应用缺少 Veltrano 服务组件。";
    }
    // A refused start must leave the configuration, the old status and the earlier log byte for
    // byte as they were, unlike a successful start.
    void refusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, problem);
        HostConfiguration configuration = boundConfiguration();
        if (setup == QLatin1String("badHostId"))
            configuration.hostId = QStringLiteral("not-a-uuid");
        m_fixture->writeConfiguration(configuration);
        const QByteArray config = readFile(m_fixture->data.configuration());
        writeFile(m_fixture->data.status(), "{\"state\": \"online\"}");
        writeFile(m_fixture->data.log(), "earlier log\n");
        if (setup == QLatin1String("paused"))
            m_fixture->defaults->setBool(QStringLiteral("connectionServicePaused"), true);
        QString bundle = bundlePath();
        // An app bundle that has the host directory but no main.mjs in it.
        if (setup == QLatin1String("noScript")) {
            bundle = m_fixture->directory.filePath(QStringLiteral("Empty.app"));
            QDir().mkpath(bundle + QStringLiteral("/Contents/Resources/host"));
        }
        m_controller = m_fixture->make(bundle);
        // The signed-out case never grants access; acct-2 differs from kAccount, so that binding
        // does not match.
        if (setup != QLatin1String("signedOut"))
            m_controller->setAccountAccess(setup == QLatin1String("otherAccount") ? QStringLiteral("acct-2")
                                                                                  : kAccount);

        m_controller->start();
        QCOMPARE(m_controller->problem(), std::optional<QString>(problem));
        QVERIFY(!m_controller->hasService());
        QVERIFY(!m_controller->status());
        QCOMPARE(readFile(m_fixture->data.configuration()), config);
        QCOMPARE(readFile(m_fixture->data.status()), QByteArray("{\"state\": \"online\"}"));
        QCOMPARE(readFile(m_fixture->data.log()), QByteArray("earlier log\n"));
    }

    // Crashes are retried after 2 s, 4 s and then 8 s; each delay is checked 1 ms short (nothing
    // relaunched) and then exactly at its end (relaunched).
    void crashRestartSchedule()
    {
        scenario("{\"crash\": {\"afterMs\": 0, \"exitCode\": 3}}");
        HostController &controller = bound();
        controller.start();
        // Each pass waits for the crash with exit code 3, then steps the fake clock across the
        // boundary of that pass's delay.
        for (const auto delay : {2000ms, 4000ms, 8000ms}) {
            QVERIFY(waitUntil([&] { return !controller.hasService(); }));
            QCOMPARE(controller.problem(),
                     std::optional<QString>(QStringLiteral("Veltrano 服务已退出（3）。请查看日志。")));
            m_fixture->clock.advance(delay - 1ms);
            QVERIFY(!controller.hasService());
            m_fixture->clock.advance(1ms);
            QVERIFY2(controller.hasService(), qPrintable(controller.problem().value_or(QString())));
        }
        // The third quick failure in a row is not retried.
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        // After the last crash even ten minutes bring no relaunch, and the supervisor's backoff
        // counts 3 failures.
        m_fixture->clock.advance(600s);
        QVERIFY(!controller.hasService());
        QCOMPARE(HostControllerParts::supervisor(controller).backoff().failures, 3);

        // A service that stayed up 60 s earns a fresh schedule.
        scenario("{\"crash\": {\"afterMs\": 1500, \"exitCode\": 4}}");
        controller.start();
        QVERIFY(controller.hasService());
        m_fixture->clock.advance(60s);
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        QCOMPARE(controller.problem(),
                 std::optional<QString>(QStringLiteral("Veltrano 服务已退出（4）。请查看日志。")));
        m_fixture->clock.advance(2s);
        QVERIFY(controller.hasService());
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        m_fixture->clock.advance(4s);
        QVERIFY(controller.hasService());
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        m_fixture->clock.advance(8s);
        QVERIFY(controller.hasService());
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        m_fixture->clock.advance(600s);
        QVERIFY(!controller.hasService());

        // Resuming the connection resets it too.
        scenario("{\"crash\": {\"afterMs\": 0, \"exitCode\": 5}}");
        // resumeConnection launches at once and also resets the schedule, as the 2 s delay that
        // follows shows.
        controller.resumeConnection();
        QVERIFY(controller.hasService());
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        m_fixture->clock.advance(2s);
        QVERIFY(controller.hasService());
    }

    void killedBySignalReportsTheSignal()
    {
        scenario("{\"crash\": {\"afterMs\": 0, \"signal\": \"SIGKILL\"}}");
        HostController &controller = bound();
        controller.start();
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        // A signal is reported in the same message as an exit code: SIGKILL gives 9.
        QCOMPARE(controller.problem(),
                 std::optional<QString>(QStringLiteral("Veltrano 服务已退出（9）。请查看日志。")));
    }

    void lastErrorStatusIsTheProblem()
    {
        scenario("{\"status\": [{\"afterMs\": 0, \"status\": {\"state\": \"error\", \"message\": "
                 "\"中继拒绝了连接。\"}}],"
                 " \"crash\": {\"afterMs\": 300, \"exitCode\": 1}}");
        HostController &controller = bound();
        controller.start();
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        QCOMPARE(controller.problem(), std::optional<QString>(QStringLiteral("中继拒绝了连接。")));
    }

    // behaviour is the scenario, sigterm whether the service must log an ignored SIGTERM, and
    // exitsAtOnce whether it ends without the 22 s deadline.
    void stopEscalation_data()
    {
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<bool>("sigterm");
        QTest::addColumn<bool>("exitsAtOnce");
        // Stop is answered and the service exits with 0 by itself, so ignoring SIGTERM never comes
        // into play.
        QTest::newRow("stop answered") << QByteArray("{\"ignoreSigterm\": true}") << false << true;
        // A refused stop leads to SIGTERM, which ends the service since it does not ignore it.
        QTest::newRow("stop refused")
            << QByteArray("{\"commands\": {\"stop\": {\"reply\": \"false\"}}}") << true << true;
        QTest::newRow("refused, SIGTERM ignored")
            << QByteArray("{\"commands\": {\"stop\": {\"reply\": \"false\"}}, \"ignoreSigterm\": true}")
            << true << false;
        // With no answer no SIGTERM reaches the service, and only the deadline ends it.
        QTest::newRow("never answered")
            << QByteArray("{\"commands\": {\"stop\": {\"reply\": \"never\"}}, \"ignoreSigterm\": true}")
            << false << false;
        // With standard output closed the pipe is gone, so the stop goes out as SIGTERM, which is
        // ignored until the deadline.
        QTest::newRow("output closed")
            << QByteArray("{\"closeStdoutAfterMs\": 0, \"ignoreSigterm\": true, \"exitOnInputEnd\": false}")
            << true << false;
    }
    void stopEscalation()
    {
        QFETCH(QByteArray, behaviour);
        QFETCH(bool, sigterm);
        QFETCH(bool, exitsAtOnce);
        scenario(behaviour);
        HostController &controller = bound();
        controller.start();
        QVERIFY(controller.hasService());
        // Waiting for "started" makes sure the service is serving before the stop is sent.
        QVERIFY(waitUntil([&] { return log().contains("started"); }));
        if (behaviour.contains("closeStdout")) {
            QVERIFY(waitUntil([&] { return log().contains("closing standard output"); }));
            // The controller has to see the pipe closed before stopping, or the stop would still
            // go through the pipe.
            QVERIFY(waitUntil([&] { return !HostControllerParts::supervisor(controller).pipe()->isOpen(); }));
        }
        controller.stop();
        QVERIFY(controller.isStopping());
        if (exitsAtOnce) {
            QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        } else {
            // The service has taken what it was sent (the request, or the signal once the pipe is gone).
            QVERIFY(waitUntil([&] { return log().contains(sigterm ? "SIGTERM ignored" : "received stop"); }));
            // At 1 ms before the 22 s deadline the service must still be there; where the pipe is
            // open, a reloadCodex request that finishes shows it is still serving.
            m_fixture->clock.advance(22s - 1ms);
            DesktopHostPipe *pipe = HostControllerParts::supervisor(controller).pipe();
            if (pipe && pipe->isOpen()) { // still alive and serving
                auto alive = pipe->send(QStringLiteral("reloadCodex"));
                QVERIFY(finishes(alive));
            }
            QVERIFY(controller.hasService());
            // The last millisecond reaches the deadline, after which the service ends.
            m_fixture->clock.advance(1ms);
            QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        }
        const QByteArray written = log();
        if (behaviour.contains("ignoreSigterm"))
            QCOMPARE(written.contains("SIGTERM ignored"), sigterm);
        if (behaviour == QByteArray("{\"ignoreSigterm\": true}"))
            QVERIFY(written.contains("exiting with 0"));
        if (!behaviour.contains("ignoreSigterm"))
            QVERIFY(!written.contains("exiting with")); // ended by the signal
        QVERIFY(!controller.problem());
        QVERIFY(!controller.isStopping());
        m_fixture->clock.advance(60s);
        // A minute later nothing has been relaunched.
        QVERIFY(!controller.hasService()); // a requested stop is not retried
    }

    void stopActions()
    {
        scenario("{\"commands\": {\"stop\": {\"reply\": \"never\"}}}");
        HostController &controller = bound();
        int replies = 0;
        // Counts the termination replies the controller sends; the test expects exactly one.
        controller.setTerminationReply([&replies] { ++replies; });
        QVERIFY(!controller.quitWhenStopped());
        controller.start();
        const qint64 first = HostControllerParts::supervisor(controller).pid();
        controller.stop();
        QVERIFY(controller.quitWhenStopped()); // quit replaces the pending stop
        controller.setCodexHistory(true);      // a restart never replaces a pending quit
        QCOMPARE(replies, 0);
        // At the deadline the service ends and the single termination reply fires; the codex
        // history change made while stopping was still saved.
        m_fixture->clock.advance(22s);
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        QCOMPARE(replies, 1);
        QVERIFY(controller.configuration().includeCodexHistory);

        // A later restart replaces a pending stop: the service comes back.
        controller.start();
        // A new pid: the earlier service is not reused.
        QVERIFY(HostControllerParts::supervisor(controller).pid() != first);
        controller.stop();
        controller.setCodexHistory(false);
        m_fixture->clock.advance(22s);
        // The codex history change asked for during this stop turns it into a restart, and no
        // further termination reply is sent.
        QVERIFY(waitUntil([&] { return controller.hasService() && !controller.isStopping(); }));
        QCOMPARE(replies, 1);
    }

    // A quit asked for while the launch is still failing ends once the failure is known, rather
    // than waiting for an exit that never comes.
    void quitDuringAFailedLaunch()
    {
        const QString broken = m_fixture->directory.filePath(QStringLiteral("broken-node"));
        // The interpreter named in the shebang does not exist, so starting this "node" fails.
        writeFile(broken, "#!/nonexistent/interpreter\n");
        QFile::setPermissions(broken, QFile::ReadOwner | QFile::ExeOwner);
        const QByteArray node = qgetenv("VELTRANO_NODE_BINARY");
        const bool hadNode = qEnvironmentVariableIsSet("VELTRANO_NODE_BINARY");
        qputenv("VELTRANO_NODE_BINARY", QFile::encodeName(broken));
        // Restores the variable even when a QVERIFY returns from the test early, so later tests
        // see the original node binary.
        const auto restore = qScopeGuard([&] {
            if (hadNode)
                qputenv("VELTRANO_NODE_BINARY", node);
            else
                qunsetenv("VELTRANO_NODE_BINARY");
        });
        HostController &controller = bound();
        int replies = 0;
        controller.setTerminationReply([&replies] { ++replies; });
        controller.start();
        QVERIFY2(controller.hasService(), qPrintable(controller.problem().value_or(QString())));
        // Right after start the quit is already pending, so it must end on the launch failure
        // rather than on an exit.
        QVERIFY(controller.quitWhenStopped());
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        QCOMPARE(controller.problem(), std::optional<QString>(QStringLiteral("无法启动 Veltrano 服务。")));
        // The failed launch produces exactly one termination reply and the launch-failure problem.
        QCOMPARE(replies, 1);
    }

    void pauseAndResume()
    {
        HostController &controller = bound();
        // Pausing while nothing runs neither sets the paused state nor saves it.
        controller.pauseConnection(); // nothing runs: nothing happens
        QVERIFY(!controller.isPaused());
        controller.start();
        controller.pauseConnection();
        QVERIFY(controller.isPaused());
        // The paused state is kept in defaults, which is what refuses later starts.
        QCOMPARE(m_fixture->defaults->boolValue(QStringLiteral("connectionServicePaused")),
                 std::optional<bool>(true));
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        controller.start();
        QCOMPARE(controller.problem(), std::optional<QString>(QStringLiteral("请在「设备」恢复服务。")));
        controller.resumeConnection();
        QVERIFY(controller.hasService());
        QVERIFY(!controller.isPaused());
        QCOMPARE(m_fixture->defaults->boolValue(QStringLiteral("connectionServicePaused")),
                 std::optional<bool>(false));
        // Losing account access makes the running service stop.
        controller.setAccountAccess(std::nullopt); // signing out stops it
        QVERIFY(controller.isStopping());
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
    }

    void accountBindingDrivesTheService()
    {
        m_controller = m_fixture->make();
        HostController &controller = *m_controller;
        // The device identity is read before activation and then used as the activated device id.
        const DeviceIdentity identity = controller.accountDeviceIdentity();
        controller.setAccountAccess(kAccount);
        QVERIFY(!controller.hasService()); // access alone starts nothing
        // Activation with a token is what first launches the service; it also creates the log.
        controller.activateAccountDevice(kAccount, identity.id, QStringLiteral("token"));
        QVERIFY(controller.hasService());
        QVERIFY(controller.hasLog());
        const qint64 first = HostControllerParts::supervisor(controller).pid();

        // A change that must reach the service restarts it.
        controller.setCodexHistory(true);
        QVERIFY(controller.isStopping());
        // The restart is complete only once a new service with a different pid runs and the stop
        // has finished.
        QVERIFY(waitUntil([&] {
            return controller.hasService() && !controller.isStopping() &&
                   HostControllerParts::supervisor(controller).pid() != first;
        }));

        controller.clearAccountDevice();
        QVERIFY(controller.isStopping());
        QVERIFY(waitUntil([&] { return !controller.hasService(); }));
        // After clearing, the saved configuration keeps the device id and key but holds neither
        // host token nor account id.
        const QByteArray saved = readFile(m_fixture->data.configuration());
        QVERIFY(saved.contains(identity.id.toUtf8()));
        QVERIFY(saved.contains(identity.key.toUtf8()));
        QVERIFY(!saved.contains("hostToken"));
        QVERIFY(!saved.contains("accountId"));
        QVERIFY(!controller.problem());

        // Stopped or paused, a change is only saved.
        controller.setCodexHistory(false);
        QVERIFY(!controller.hasService());
        // With no service, the change only reaches the saved file.
        QVERIFY(readFile(m_fixture->data.configuration()).contains("\"includeCodexHistory\": false"));
    }

    // An observer that reacts to a change sees whole operations: starting from inside changed()
    // never makes a second service.
    void observerThatStartsAgainGetsOneService()
    {
        HostController &controller = bound();
        QList<qint64> seen;
        // The handler calls start() again from inside changed(), and records the pid seen at each
        // notification.
        connect(&controller, &HostController::changed, &controller, [&] {
            seen.append(HostControllerParts::supervisor(controller).pid());
            controller.start();
        });
        controller.start();
        // One notification for the whole start, and the pid it saw was already set.
        QCOMPARE(seen.size(), 1); // one change for the whole operation
        QVERIFY(seen.first() > 0);
        QVERIFY(waitUntil([&] { return log().contains("started"); }));
        int services = 0;
        // Counts every process whose command line contains this fixture's configuration path;
        // exactly one must exist.
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const auto arguments = procList(entry.toLongLong(), "cmdline");
            services += arguments.contains(m_fixture->data.configuration().toUtf8()) ? 1 : 0;
        }
        QCOMPARE(services, 1);
        QCOMPARE(HostControllerParts::supervisor(controller).pid(), seen.first());
    }

    // Whatever an observer asks from inside changed(), what follows is decided once per turn: one
    // launch in all, and never a second service beside the first.
    void observerCallingEveryOperationGetsOneLaunch()
    {
        HostController &controller = bound();
        // Saved before connecting, so none of the observer's calls finds a restart owed.
        controller.setCodexHistory(false); // saved before the observer: no restart is owed
        QSet<qint64> launched;
        int calls = 0;
        connect(&controller, &HostController::changed, &controller, [&] {
            // pid() is 0 while no service runs, and such notifications are not recorded.
            if (const qint64 pid = HostControllerParts::supervisor(controller).pid())
                launched.insert(pid);
            // Caps the reactions, since each call below can publish again.
            if (++calls > 200)
                return; // the operations keep publishing; enough rounds to show the pattern
            controller.start();
            controller.beginAgentStartup();
            controller.refreshAfterActivationOrWake();
            controller.refreshInstalledAgents();
            controller.recheckClaude();
            controller.recheckCodex();
            controller.enableCodexHandoff();
            controller.checkOptionalAgent(AutomaticAgent::workbuddy);
            controller.retryDeepSeekPreparation();
            controller.refreshDeepSeekPreparation();
            controller.refreshCodexLoginSetup();
            controller.resumeConnection();
            controller.upgradeClaudePluginOnStartup();
        });
        // beginAgentStartup is the call expected to launch the service here.
        controller.beginAgentStartup();
        QVERIFY(waitUntil([&] { return log().contains("started"); }));
        // Twenty polling turns give the observer's repeated calls room to misbehave before
        // counting.
        for (int turn = 0; turn < 20; ++turn) {
            poll();
            QCoreApplication::processEvents();
        }
        QVERIFY(calls > 1);
        // Only one distinct pid was ever seen, so there was one launch in all.
        QCOMPARE(launched.size(), 1);
        int services = 0;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const auto arguments = procList(entry.toLongLong(), "cmdline");
            services += arguments.contains(m_fixture->data.configuration().toUtf8()) ? 1 : 0;
        }
        QCOMPARE(services, 1);
    }

    // A save that fails is published, never thrown into the event loop; the service stays as it was.
    void failedSavesArePublished()
    {
        HostController &controller = bound();
        controller.start();
        QVERIFY(waitUntil([&] { return log().contains("started"); }));
        // Truncated JSON, so the controller's next save cannot read the configuration.
        const QByteArray damaged = "{\"hostToken\": ";
        writeFile(m_fixture->data.configuration(), damaged);

        // The failed save returns false and sets a problem, and no restart begins.
        QVERIFY(!controller.setCodexHistory(true));
        QVERIFY(controller.problem());
        QVERIFY(!controller.isStopping());

        QVERIFY(!controller.clearAccountDevice());
        QVERIFY(controller.problem());
        QVERIFY(controller.hasService());
        // Clearing the device also fails to save, and the file stays exactly as damaged as it was.
        QVERIFY(!controller.isStopping()); // the tokens are still on disk: the service keeps running
        QCOMPARE(readFile(m_fixture->data.configuration()), damaged);
    }

    void statusTransitions()
    {
        scenario("{\"status\": []}");
        // Without a Claude Code executable a due check only moves on by 60 s.
        HostConfiguration configuration = boundConfiguration();
        configuration.claudeBin = m_fixture->directory.filePath(QStringLiteral("no-claude"));
        m_fixture->writeConfiguration(configuration);
        m_controller = m_fixture->make();
        HostController &controller = *m_controller;
        controller.setAccountAccess(kAccount);
        controller.start();
        // Two passes without a status file: no status and still starting.
        poll(2);
        QVERIFY(!controller.status());
        QCOMPARE(controller.connection(), Connection::starting);

        // The first "online" makes the automatic Claude check due at once.
        m_fixture->clock.advance(5s);
        // Two agents share the id "codex"; the lookup below returns the first.
        writeStatus("{\"state\": \"online\", \"agents\": [{\"id\": \"codex\", \"name\": \"A\", \"status\": "
                    "\"ready\"},"
                    " {\"id\": \"codex\", \"name\": \"B\", \"status\": \"setup\"}]}");
        Clock::Instant before = m_fixture->clock.now();
        poll();
        QCOMPARE(controller.connection(), Connection::online);
        const Clock::Instant due = HostControllerParts::claude(controller).check().next;
        // Due at the pass that read it, which ran the check.
        QVERIFY(due - 60s > before && due - 60s <= m_fixture->clock.now());
        QCOMPARE(controller.claudeSetup(), HostController::ClaudeSetup());
        QCOMPARE(controller.agentStatus(QStringLiteral("codex"))->name,
                 QStringLiteral("A")); // the first of two
        // Agent ids are matched case-sensitively.
        QVERIFY(!controller.agentStatus(QStringLiteral("Codex")));

        // A damaged file keeps the status; another "online" does not make the check due again.
        writeStatus("{\"state\": ");
        poll();
        QCOMPARE(controller.connection(), Connection::online);
        writeStatus("{\"state\": \"online\", \"agents\": []}");
        poll();
        QCOMPARE(controller.status()->agents->size(), 0);
        // An "online" while already online leaves the scheduled check unchanged.
        QCOMPARE(HostControllerParts::claude(controller).check().next, due);

        writeStatus("{\"state\": \"offline\"}");
        poll();
        QCOMPARE(controller.connection(), Connection::offline);
        QCOMPARE(HostControllerParts::claude(controller).check().next, due);
        writeStatus("{\"state\": \"online\"}");
        before = m_fixture->clock.now();
        poll();
        // After going offline and back online, the next check is still ahead of the clock.
        QVERIFY(HostControllerParts::claude(controller).check().next > before);

        // The same status again publishes nothing.
        QSignalSpy changed(&controller, &HostController::changed);
        writeStatus("{\"state\": \"online\"}");
        poll(3);
        // Three passes over an identical status emit no changed().
        QCOMPARE(changed.count(), 0);
    }

    // A SIGKILL of ours takes the host service and the short children along, even those that
    // outlive the end of their input. The short children get SIGKILL, so ignoring SIGTERM does not
    // save them; the host service gets SIGTERM, on which it ends cleanly.
    void childrenDieWithUs_data()
    {
        // mode picks the child to launch; signal is the signal that must end that child once the
        // helper is killed.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::newRow("host service") << "service" << SIGTERM;
        QTest::newRow("Claude Code command") << "claude" << SIGKILL;
        QTest::newRow("short command") << "short" << SIGKILL;
    }
    void childrenDieWithUs()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        const QString script = bundlePath() + QStringLiteral("/Contents/Resources/host/main.mjs");
        const QString claudeLog = m_fixture->directory.filePath(QStringLiteral("claude.log"));
        const QString pidFile = m_fixture->directory.filePath(QStringLiteral("short.pid"));
        // The service does not exit when its input ends, and the Claude status command never
        // answers, ignores SIGTERM and logs its pid.
        scenario("{\"exitOnInputEnd\": false, \"claude\": {\"log\": \"" + claudeLog.toUtf8() +
                 "\", \"status\": {\"never\": true, \"ignoreSigterm\": true}}}");
        m_fixture->writeConfiguration(boundConfiguration());
        const QString tool = m_fixture->directory.filePath(QStringLiteral("tool"));
        // The script records its pid, ignores TERM, then execs sleep, which keeps that pid, so the
        // file names the sleeping process.
        writeFile(tool, "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\ntrap '' TERM\nexec sleep 600\n");
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // The helper gets the mode first, then the command line to run.
        QStringList arguments{mode};
        if (mode == QLatin1String("service"))
            arguments << nodeBinary() << script << m_fixture->data.configuration() << m_fixture->data.log();
        else if (mode == QLatin1String("claude"))
            arguments << nodeBinary() << script << m_fixture->data.configuration();
        else
            arguments << tool;

        const Subreaper subreaper;
        Leftovers leftovers;
        QProcess helper;
        helper.start(QStringLiteral(CHILD_RUNNER_HELPER), arguments);
        QVERIFY(helper.waitForStarted());
        pid_t child = 0;
        if (mode == QLatin1String("service")) {
            // In service mode the helper prints the child's pid on its first line of output.
            QVERIFY(helper.waitForReadyRead(20000));
            child = pid_t(helper.readLine().trimmed().toInt());
            QVERIFY(child > 1);
            // Running its program: the parent's death signal is set before that.
            QTRY_VERIFY_WITH_TIMEOUT(procList(child, "cmdline").contains(script.toUtf8()), 20000);
        } else if (mode == QLatin1String("claude")) {
            // The Claude child's pid comes from the first JSON line of its log; a missing or
            // unparsable line gives 0, so the wait continues.
            const auto logged = [&claudeLog] {
                QFile file(claudeLog);
                const QByteArray line = file.open(QIODevice::ReadOnly) ? file.readLine() : QByteArray();
                return pid_t(QJsonDocument::fromJson(line).object().value(QStringLiteral("pid")).toInt());
            };
            QTRY_VERIFY_WITH_TIMEOUT((child = logged()) > 1, 20000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT((child = pidsIn(pidFile).value(0)) > 1, 20000);
        }
        // Registered so that Leftovers kills and reaps it if the test fails before it ends.
        leftovers.pids.append(child);
        // Signal 0 only checks that the child exists.
        QVERIFY(::kill(child, 0) == 0);

        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(20000));
        int ended = 0;
        // The first positive result is kept, because once the child is reaped a later waitid fails
        // and would give -1.
        QTRY_VERIFY_WITH_TIMEOUT((ended = ended > 0 ? ended : reapedBy(child)) > 0, 20000);
        // An exit would give 256 or more, so equality means the child was ended by exactly this
        // signal.
        QCOMPARE(ended, signal);
    }

    // Killed while the host service is between writing a file's temporary copy and renaming it,
    // we let it finish that write: at the next start the data directory holds only its files.
    void aKillOfOursLetsTheServiceFinishItsWrite()
    {
        const QString script = bundlePath() + QStringLiteral("/Contents/Resources/host/main.mjs");
        const QString gate = m_fixture->directory.filePath(QStringLiteral("gate"));
        scenario("{\"exitOnInputEnd\": false, \"statusWriteGate\": \"" + gate.toUtf8() + "\"}");
        m_fixture->writeConfiguration(boundConfiguration());
        const QStringList arguments{QStringLiteral("service"), nodeBinary(), script,
                                    m_fixture->data.configuration(), m_fixture->data.log()};
        const Subreaper subreaper;
        Leftovers leftovers;
        // Starts the helper, answers its service's pid; kills the helper, answers how the service ended.
        const auto launch = [&arguments, &leftovers](QProcess &helper) {
            helper.start(QStringLiteral(CHILD_RUNNER_HELPER), arguments);
            const auto child =
                helper.waitForReadyRead(20000) ? pid_t(helper.readLine().trimmed().toInt()) : 0;
            leftovers.pids.append(child);
            return child;
        };
        const auto killHelper = [](QProcess &helper) {
            ::kill(pid_t(helper.processId()), SIGKILL);
            return helper.waitForFinished(20000);
        };

        QProcess helper;
        const pid_t child = launch(helper);
        QVERIFY(child > 1);
        // The service is now between writing the temporary copy and renaming it.
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("status.json waits for its gate"), 20000);
        // Reaped, the helper has sent its death signal: the service got it in the middle of the write.
        QVERIFY(killHelper(helper));
        // Creating the gate lets the interrupted write continue.
        writeFile(gate, "");
        int ended = 0;
        // Any non-zero result ends the wait, and the final comparison checks it was SIGTERM.
        QTRY_VERIFY_WITH_TIMEOUT((ended = ended != 0 ? ended : reapedBy(child)) != 0, 20000);

        // Started again (without the old status, as every start), until the new service is online.
        AppData::removeIfPresent(m_fixture->data.status());
        QProcess again;
        const pid_t second = launch(again);
        QVERIFY(second > 1);
        const auto status = [this] {
            QFile file(m_fixture->data.status());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(status().contains("online"), 20000);
        QVERIFY(killHelper(again));
        QTRY_VERIFY_WITH_TIMEOUT(reapedBy(second) != 0, 20000);
        // Only the three named files remain, sorted by name: no temporary copy from the
        // interrupted write is left.
        QCOMPARE(
            QDir(m_fixture->data.directory())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
            QStringList(
                {QStringLiteral("config.json"), QStringLiteral("host.log"), QStringLiteral("status.json")}));
        // The first service ended on SIGTERM, after its write had finished.
        QCOMPARE(ended, SIGTERM);
    }
};

// Runs the tests under a QCoreApplication; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(HostServiceTest)
#include "HostServiceTest.moc"
