/*
 * Tests how HostController handles the Claude agent: the automatic status and setup check with its
 * back-off, the plug-in upgrade at startup and its local-ready grace, terminal sign-in, opening
 * Claude in a terminal, Codex terminal login and detection of the desktop app. Each test writes a
 * JSON scenario file and points child commands at it through VELTRANO_STANDIN_SCENARIO. It then
 * builds a controller from a fresh ControllerFixture and moves time with the fixture's manual
 * clock plus processEvents. The child processes run in wall time, so they are awaited with
 * qWaitFor. Results are read back from the logs the fake commands write: one JSON line per claude
 * run, and NUL-separated fields for the agent and the terminal.
 */
#include "HostControllerFixture.h"
#include "HostControllerParts.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

namespace {

using Kind = HostController::ClaudeSetup::Kind;

// Reads a file of NUL-separated fields, the format of the agent and terminal logs. A trailing NUL
// leaves an empty last piece, which is dropped, so "a\0b\0" gives [a, b]. A missing or unreadable
// file gives an empty list, which the tests treat as "not written yet".
QStringList fields(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList list = QString::fromUtf8(file.readAll()).split(QChar(0));
    if (!list.isEmpty() && list.last().isEmpty())
        list.removeLast();
    return list;
}

// Parses one JSON object. Invalid or non-object input gives an empty QJsonObject, so lookups on it
// yield undefined values instead of failing.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Each slot runs between init and cleanup, so every test gets its own fixture, scenario file and
// log paths. The controller is made later, by bound() or by the signIn test.
class HostClaudeTest : public QObject {
    Q_OBJECT

private:
    // Holds the directory, data folder, manual clock and defaults the controller is made from.
    // init recreates it for each test.
    std::unique_ptr<ControllerFixture> m_fixture;
    // Null until bound() or signIn() makes it. cleanup resets it before m_fixture.
    std::unique_ptr<HostController> m_controller;
    // Path of scenario.json in the fixture directory. scenario() overwrites it whenever a test
    // changes how the commands behave.
    QString m_scenario;
    // JSON-lines log of claude runs, one object per run with command, arguments and pid. Its path
    // is put into every scenario's claude entry.
    QString m_claudeLog;
    // NUL-separated log of how the agent program ran: working directory, two values printed as
    // <unset> when absent, a fourth value, then its arguments.
    QString m_agentLog;
    // NUL-separated log of the terminal's arguments. A ".runs" file beside it gets one "started"
    // line per launch.
    QString m_terminalLog;

    QString fake(const QString &name) const { return dataPath(QStringLiteral("fakes/") + name); }

    // The scenario with the Claude Code commands' behaviour `claude` (their log added) and `rest`.
    void scenario(QJsonObject claude, QJsonObject rest = {})
    {
        // Every scenario carries the log path, so claude runs are still recorded after a test
        // swaps scenarios partway through.
        claude.insert(QStringLiteral("log"), m_claudeLog);
        // The claude behaviour sits under the top-level key "claude", next to keys from `rest`
        // such as status or projectCommand.
        rest.insert(QStringLiteral("claude"), claude);
        writeFile(m_scenario, QJsonDocument(rest).toJson());
    }

    // The service runs and reports "online" with `agents` (none: the stand-in's own, all ready).
    QJsonObject onlineWith(const QJsonArray &agents, const QJsonObject &extra = {})
    {
        // Starts from `extra` so callers can add keys such as codexHome. state and agents are set
        // afterwards and override same-named keys in extra.
        QJsonObject status = extra;
        status.insert(QStringLiteral("state"), QStringLiteral("online"));
        status.insert(QStringLiteral("agents"), agents);
        // One status entry due after 0 ms, so the service writes its online status at once.
        return {{QStringLiteral("status"), QJsonArray{QJsonObject{{QStringLiteral("afterMs"), 0},
                                                                  {QStringLiteral("status"), status}}}}};
    }

    // The service runs and never writes a status: nothing resets the check's back-off.
    static QJsonObject silentService() { return {{QStringLiteral("status"), QJsonArray()}}; }

    // A running service with Claude Code reported ready, the start-up check done, its log emptied,
    // and then `claude` as the Claude Code commands' behaviour.
    HostController &readyForOpening(QJsonObject claude = {}, QJsonObject rest = {})
    {
        HostController &controller = bound();
        controller.start();
        // QVERIFY returns from the enclosing function on failure, and this function returns a
        // reference. Each check therefore runs inside a void lambda: a failure is recorded, but
        // this method carries on.
        [&] { QVERIFY(checkEnded()); }();
        [&] { QVERIFY(online()); }();
        // Drops the startup check's runs, so claudeRuns() and claudeArguments(0) see only what the
        // test itself triggers.
        QFile::remove(m_claudeLog);
        // Written after the startup check, so the new behaviour applies only to commands started
        // from here on.
        scenario(std::move(claude), std::move(rest));
        return controller;
    }

    // Writes a bound configuration in which claude defaults to fakes/fake-agent and codex stays
    // unset unless given. It then makes a new controller with kAccount access. Assigning
    // m_controller destroys any earlier controller.
    HostController &bound(std::optional<QString> claudeBin = std::nullopt,
                          std::optional<QString> codexBin = std::nullopt)
    {
        HostConfiguration configuration = boundConfiguration();
        configuration.claudeBin = claudeBin.value_or(fake(QStringLiteral("fake-agent")));
        configuration.codexBin = codexBin;
        m_fixture->writeConfiguration(configuration);
        m_controller = m_fixture->make();
        m_controller->setAccountAccess(kAccount);
        return *m_controller;
    }

    // Each pass moves the manual clock 650 ms and then runs queued events, so clock-driven work
    // can fire. For example, poll(3) moves the clock 1.95 s in three steps.
    void poll(int passes = 1)
    {
        for (int i = 0; i < passes; ++i) {
            m_fixture->clock.advance(650ms);
            QCoreApplication::processEvents();
        }
    }

    // Waits in real time for the service's "online" status, then lets one pass read it: the clock
    // moves only 0.65 s, whatever the service's start-up takes.
    bool online()
    {
        const QString file = m_fixture->data.status();
        const auto written = [&] {
            QFile status(file);
            // A status file that is missing, or that does not yet contain "online", counts as not
            // written, so the wait keeps retrying.
            return status.open(QIODevice::ReadOnly) && status.readAll().contains("\"online\"");
        };
        // Waits in wall time, up to kChildLimitMs, because the service is a real process. false
        // means the status never appeared.
        if (!QTest::qWaitFor(written, kChildLimitMs))
            return false;
        poll();
        // The controller must have read the status itself; a written file alone is not enough.
        return m_controller->connection() == Connection::online;
    }

    // Returns each logged run's command name in order, skipping blank lines such as the one after
    // the final newline. A log with a status run and then a setup run gives [status, setup]. A
    // missing log gives an empty list.
    QStringList claudeRuns() const
    {
        QFile file(m_claudeLog);
        QStringList commands;
        if (!file.open(QIODevice::ReadOnly))
            return commands;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                commands.append(object(line).value(QStringLiteral("command")).toString());
        }
        return commands;
    }

    // Arguments of the run-th logged line, counted from 0. An out-of-range run gives an empty
    // array.
    QJsonArray claudeArguments(int run) const
    {
        const QList<QByteArray> lines = readFile(m_claudeLog).split('\n');
        return object(lines.value(run)).value(QStringLiteral("arguments")).toArray();
    }

    // Time left on the manual clock until the controller's next scheduled check, read through
    // HostControllerParts.
    Duration untilNextCheck() const
    {
        return HostControllerParts::claude(*m_controller).check().next - m_fixture->clock.now();
    }

    // True once the controller holds no setup task and the setup state is not busy. Polled in wall
    // time, since the check runs real child processes.
    bool checkEnded()
    {
        return QTest::qWaitFor(
            [&] {
                return !HostControllerParts::claude(*m_controller).hasClaudeSetupTask() &&
                       !m_controller->claudeSetup().isBusy();
            },
            kChildLimitMs);
    }

    // Any outcome other than opened, such as failed or notYet, gives false.
    void runOpenClaude(bool &result) { result = await(m_controller->openClaude()) == OpenOutcome::opened; }

private Q_SLOTS:
    void initTestCase()
    {
        // The fake commands need a node interpreter: either VELTRANO_NODE_BINARY is set, or node
        // must be on PATH.
        if (qEnvironmentVariableIsEmpty("VELTRANO_NODE_BINARY"))
            QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty());
        // Clears any inherited config locations, so the <unset> fields and the exported CODEX_HOME
        // depend only on what each test sets.
        qunsetenv("CLAUDE_CONFIG_DIR");
        qunsetenv("CODEX_HOME");
    }

    void init()
    {
        m_fixture = std::make_unique<ControllerFixture>();
        m_scenario = m_fixture->directory.filePath(QStringLiteral("scenario.json"));
        m_claudeLog = m_fixture->directory.filePath(QStringLiteral("claude.log"));
        m_agentLog = m_fixture->directory.filePath(QStringLiteral("agent.log"));
        m_terminalLog = m_fixture->directory.filePath(QStringLiteral("terminal.log"));
        // An empty claude behaviour still records the log path, so every test starts with a valid
        // scenario.
        scenario({});
        // Points the children at this test's files: the scenario, the fake terminal and its log,
        // and the agent log. The exit variable is cleared so no earlier value carries over.
        qputenv("VELTRANO_STANDIN_SCENARIO", m_scenario.toLocal8Bit());
        qputenv("VELTRANO_TERMINAL", fake(QStringLiteral("fake-terminal")).toLocal8Bit());
        qputenv("VELTRANO_FAKE_TERMINAL_LOG", m_terminalLog.toLocal8Bit());
        qputenv("VELTRANO_FAKE_AGENT_LOG", m_agentLog.toLocal8Bit());
        qunsetenv("VELTRANO_FAKE_AGENT_EXIT");
    }

    void cleanup()
    {
        // The controller goes first, while the fixture it was made from still exists.
        m_controller.reset();
        m_fixture.reset();
    }

    // The first pass after the start runs the check at once; a signed-in Claude Code without the
    // plug-in is set up on the running service, and counts as ready for a while.
    void automaticCheck()
    {
        // The status command reports the plug-in missing on a signed-in account. The service stays
        // silent, so no status of its own affects the schedule.
        scenario({{QStringLiteral("status"),
                   object("{\"reply\": {\"status\": \"missing\", \"account\": \"signedIn\"}}")}},
                 silentService());
        HostController &controller = bound();
        controller.start();
        // The check starts inside start() itself, before the clock has moved.
        QCOMPARE(controller.claudeSetup().kind(), Kind::installing);
        QVERIFY(checkEnded());
        // Missing plug-in plus signed in leads straight to setup, with no terminal because no
        // sign-in is needed.
        QCOMPARE(claudeRuns(), (QStringList{QStringLiteral("status"), QStringLiteral("setup")}));
        QCOMPARE(controller.claudeSetup(), HostController::ClaudeSetup(Kind::idle));
        QVERIFY(!controller.claudeLoginNeeded());
        QVERIFY(controller.canOpenClaude());
        QVERIFY(!QFile::exists(m_terminalLog)); // never a terminal
        // The clock stood still meanwhile.
        QCOMPARE(untilNextCheck(), Duration(60s));
    }

    void failedChecksBackOff()
    {
        // Every status reply is offline, so each check fails and the delay doubles: 2 s after the
        // first failure, then 4 s after the second.
        scenario({{QStringLiteral("status"),
                   object("{\"reply\": {\"status\": \"offline\", \"account\": \"signedIn\"}}")}},
                 silentService());
        HostController &controller = bound();
        controller.start();
        // Two rounds show the delay growing between the monitor's passes; the rest of the sequence
        // is the support's own.
        for (const int seconds : {2, 4}) {
            QVERIFY(checkEnded());
            // The run count is taken before the retry, so the later wait can tell a new run from
            // the old ones.
            const int runs = int(claudeRuns().size());
            QVERIFY(controller.claudeSetup().kind() == Kind::failed);
            // Due `seconds` after the check ended; the monitor's next pass after that runs it.
            const Duration left = untilNextCheck();
            QVERIFY2(
                left == Duration(std::chrono::seconds(seconds)),
                qPrintable(
                    QStringLiteral("%1 s expected, %2 ms left").arg(seconds).arg(left.count() / 1000000)));
            // 1 ms short of due, so processing events must not start the check yet.
            m_fixture->clock.advance(left - 1ms);
            QCoreApplication::processEvents();
            QCOMPARE(controller.claudeSetup().kind(), Kind::failed); // not yet due
            poll(); // due now: the monitor's next pass starts it
            QCOMPARE(controller.claudeSetup().kind(), Kind::installing);
            // Waits in wall time for the retried status command to reach the log before the next
            // round reads the delay.
            QTRY_VERIFY_WITH_TIMEOUT(claudeRuns().size() > runs, kChildLimitMs);
        }
    }

    // A ready, signed-in reply forgets the failures: the next failure waits 2 s again, not 4 s.
    void readyReplyResetsTheBackOff()
    {
        const auto reply = [](const char *status) {
            return QJsonObject{
                {QStringLiteral("status"),
                 QJsonObject{{QStringLiteral("reply"),
                              QJsonObject{{QStringLiteral("status"), QString::fromLatin1(status)},
                                          {QStringLiteral("account"), QStringLiteral("signedIn")}}}}}};
        };
        // Due: the monitor's next pass runs the check.
        const auto nextCheck = [&] {
            // Jumps exactly to the due time; the following 650 ms poll then starts the check.
            m_fixture->clock.advance(untilNextCheck());
            poll();
            QCOMPARE(m_controller->claudeSetup().kind(), Kind::installing);
            QVERIFY(checkEnded());
        };
        scenario(reply("offline"), silentService());
        HostController &controller = bound();
        controller.start();
        QVERIFY(checkEnded());
        QCOMPARE(untilNextCheck(), Duration(2s));
        scenario(reply("ready"), silentService());
        nextCheck();
        QVERIFY(controller.canOpenClaude());
        // A ready reply pushes the next check more than 55 s away, far beyond the 2 s retry.
        QVERIFY(untilNextCheck() > 55s);
        scenario(reply("offline"), silentService());
        nextCheck(); // the grace of the ready reply has passed by then
        QCOMPARE(untilNextCheck(), Duration(2s));
        // Only status runs appear, because a ready, signed-in reply needs no setup.
        QCOMPARE(claudeRuns(), (QStringList{"status", "status", "status"}));
    }

    void noExecutableOnlyMovesTheCheck()
    {
        // claudeBin points at a path that is never created, so no claude command can run.
        HostController &controller = bound(m_fixture->directory.filePath(QStringLiteral("missing-claude")));
        scenario({}, onlineWith({}));
        controller.start();
        QVERIFY(online());
        QCOMPARE(controller.claudeSetup(), HostController::ClaudeSetup(Kind::idle));
        // With no executable the check moves to a later time instead of failing and backing off.
        QVERIFY(untilNextCheck() > 55s);
        QVERIFY(claudeRuns().isEmpty());
    }

    void recheckStartsTheServiceAndChecks()
    {
        scenario({{QStringLiteral("status"),
                   object("{\"reply\": {\"status\": \"offline\", \"account\": \"signedIn\"}}")}},
                 silentService());
        HostController &controller = bound();
        controller.start();
        QVERIFY(checkEnded());
        QCOMPARE(untilNextCheck(), Duration(2s));
        // Stops the service and waits for it to go, so recheckClaude has to start one.
        controller.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.hasService(), kChildLimitMs);

        // Due at once with the failures forgotten, on a service started for it.
        controller.recheckClaude();
        QVERIFY(controller.hasService());
        QCOMPARE(controller.claudeSetup().kind(), Kind::installing);
        QVERIFY(checkEnded());
        // The recheck cleared the earlier failure, so this failure counts as the first again: 2 s.
        QCOMPARE(untilNextCheck(), Duration(2s)); // the first failure again
        QCOMPARE(claudeRuns().size(), 2);

        // While the connection is paused, recheck starts no task and runs no command, so the run
        // count stays at 2.
        controller.pauseConnection();
        controller.recheckClaude(); // paused: nothing
        QVERIFY(!HostControllerParts::claude(controller).hasClaudeSetupTask());
        QCOMPARE(claudeRuns().size(), 2);
    }

    void stopCancelsTheCheck()
    {
        // The status command never answers, so the check is still running when stop() is called.
        scenario({{QStringLiteral("status"), object("{\"never\": true}")}}, onlineWith({}));
        HostController &controller = bound();
        controller.start();
        QTRY_COMPARE_WITH_TIMEOUT(claudeRuns().size(), 1, kChildLimitMs);
        QCOMPARE(controller.claudeSetup().kind(), Kind::installing);
        // pid of the hanging status command, read from the log's only JSON line.
        const qint64 pid =
            QJsonDocument::fromJson(readFile(m_claudeLog)).object().value(QStringLiteral("pid")).toInteger();
        const Duration before = untilNextCheck();
        controller.stop();
        QCOMPARE(controller.claudeSetup(), HostController::ClaudeSetup(Kind::idle));
        QVERIFY(!HostControllerParts::claude(controller).hasClaudeSetupTask());
        // Stopping counts as a cancellation, not a failure: the due time stays as it was.
        QCOMPARE(untilNextCheck(), before); // no back-off retry
        // kill with signal 0 only probes for the process, and fails once it no longer exists. This
        // waits until the cancelled command is gone.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0, kChildLimitMs);
    }

    void startupUpgrade()
    {
        // The upgrade takes 300 ms, long enough to observe the updating state and a refused
        // setupClaude.
        scenario({{QStringLiteral("upgrade"), object("{\"delayMs\": 300}")}});
        HostController &controller = bound();
        controller.upgradeClaudePluginOnStartup();
        // Called twice; the single upgrade run logged below shows the second call started nothing.
        controller.upgradeClaudePluginOnStartup();
        QCOMPARE(controller.claudeSetup().kind(), Kind::updating);
        QVERIFY(controller.isUpdatingClaudePlugin());
        controller.setupClaude(); // refused while the upgrade runs
        QCOMPARE(controller.claudeSetup().kind(), Kind::updating);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isUpdatingClaudePlugin(), kChildLimitMs);
        QCOMPARE(controller.claudeSetup(), HostController::ClaudeSetup(Kind::idle));
        QCOMPARE(claudeRuns(), QStringList{QStringLiteral("upgrade")});
        QVERIFY(HostControllerParts::claude(controller).claudeLocallyReadyUntil());
        // The upgrade grants a 35 s local-ready grace, counted from the manual clock, which has
        // not moved in this test.
        QCOMPARE(*HostControllerParts::claude(controller).claudeLocallyReadyUntil() - m_fixture->clock.now(),
                 Duration(35s));
    }

    // The local-ready grace after an upgrade ends once the status reports Claude Code ready, or
    // once its 35 s have passed.
    void graceEnds_data()
    {
        QTest::addColumn<bool>("claudeReported");
        QTest::newRow("reported ready") << true;
        QTest::newRow("35 s passed") << false;
    }
    void graceEnds()
    {
        QFETCH(bool, claudeReported);
        const QJsonArray agents{QJsonObject{{QStringLiteral("id"), QStringLiteral("claude")},
                                            {QStringLiteral("name"), QStringLiteral("Claude Code")},
                                            {QStringLiteral("status"), QStringLiteral("ready")}}};
        // A later check never answers, so that it cannot start a grace of its own.
        scenario({{QStringLiteral("status"), object("{\"never\": true}")}},
                 onlineWith(claudeReported ? agents : QJsonArray()));
        HostController &controller = bound();
        controller.upgradeClaudePluginOnStartup();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isUpdatingClaudePlugin(), kChildLimitMs);
        QVERIFY(HostControllerParts::claude(controller).claudeLocallyReadyUntil());
        const Clock::Instant until = *HostControllerParts::claude(controller).claudeLocallyReadyUntil();
        controller.start();
        QVERIFY(controller.canOpenClaude()); // before any status: no check runs
        QVERIFY(claudeRuns() == QStringList{QStringLiteral("upgrade")});
        // Here the online status lists claude as ready. That ends the grace early, and opening
        // stays allowed through the reported state.
        if (claudeReported) {
            QVERIFY(online());
            QVERIFY(!HostControllerParts::claude(controller).claudeLocallyReadyUntil());
            QVERIFY(controller.canOpenClaude());
        } else {
            QVERIFY(online());
            // One millisecond before the grace ends it still holds. The next 650 ms poll passes
            // its end and clears it, and with no agent reported ready, opening is refused.
            m_fixture->clock.advance(until - m_fixture->clock.now() - 1ms);
            QCoreApplication::processEvents();
            QVERIFY(HostControllerParts::claude(controller).claudeLocallyReadyUntil());
            poll();
            QVERIFY(!HostControllerParts::claude(controller).claudeLocallyReadyUntil());
            QVERIFY(!controller.canOpenClaude());
        }
    }

    void quittingEndsTheUpgrade()
    {
        // The upgrade never finishes and ignores SIGTERM, so the pid check at the end passes only
        // if the process is ended anyway.
        scenario({{QStringLiteral("upgrade"), object("{\"never\": true, \"ignoreSigterm\": true}")}});
        HostController &controller = bound();
        controller.upgradeClaudePluginOnStartup();
        QTRY_COMPARE_WITH_TIMEOUT(claudeRuns().size(), 1, kChildLimitMs);
        const qint64 pid =
            QJsonDocument::fromJson(readFile(m_claudeLog)).object().value(QStringLiteral("pid")).toInteger();
        // quitWhenStopped returns false here, and the upgrade state is already cleared by the time
        // it returns.
        QVERIFY(!controller.quitWhenStopped());
        QVERIFY(!controller.isUpdatingClaudePlugin());
        QCOMPARE(controller.claudeSetup(), HostController::ClaudeSetup(Kind::idle));
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0, kChildLimitMs);
    }

    void interactiveSignIn()
    {
        // The setup command reports the account signed out, so setup has to hand over to a
        // terminal sign-in.
        scenario({{QStringLiteral("setup"),
                   object("{\"reply\": {\"status\": \"missing\", \"account\": \"signedOut\"}}")}},
                 onlineWith({}));
        HostController &controller = bound();
        // The automatic check finds Claude Code signed out and leaves it to the user.
        controller.start();
        QVERIFY(online());
        QVERIFY(checkEnded());
        scenario({{QStringLiteral("setup"),
                   object("{\"reply\": {\"status\": \"missing\", \"account\": \"signedOut\"}}")}},
                 onlineWith({}));
        controller.setupClaude();
        QTRY_COMPARE_WITH_TIMEOUT(controller.claudeSetup().kind(), Kind::signingIn, kChildLimitMs);
        QVERIFY(controller.claudeLoginNeeded());
        // The terminal ran the script, the agent signed in, and the trap left the completion file.
        QTRY_VERIFY_WITH_TIMEOUT(!fields(m_agentLog).isEmpty(), kChildLimitMs);
        // The sign-in creates one hidden marker directory with mode 0700. It holds the login
        // script and, once the script ends, a finished file.
        const QStringList markers =
            QDir(m_fixture->data.directory())
                .entryList({QStringLiteral(".claude-login-*")}, QDir::Dirs | QDir::Hidden);
        QCOMPARE(markers.size(), 1);
        const QString marker = m_fixture->data.file(markers[0]);
        QCOMPARE(fileMode(marker), 0700);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker + QStringLiteral("/finished")), kChildLimitMs);
        // The terminal got -e followed by the marker's claude-login.command.
        QCOMPARE(fields(m_terminalLog).mid(0, 2),
                 (QStringList{QStringLiteral("-e"), marker + QStringLiteral("/claude-login.command")}));
        // Agent log: the home directory as working directory, two <unset> values, a fourth value
        // compared with itself, then the arguments auth and login.
        QCOMPARE(fields(m_agentLog),
                 (QStringList{QDir::homePath(), QStringLiteral("<unset>"), QStringLiteral("<unset>"),
                              fields(m_agentLog).value(3), QStringLiteral("auth"), QStringLiteral("login")}));
        // The next poll sees it; the status command confirms the sign-in.
        m_fixture->clock.advance(500ms);
        QTRY_COMPARE_WITH_TIMEOUT(controller.claudeSetup(), HostController::ClaudeSetup(Kind::idle),
                                  kChildLimitMs);
        QVERIFY(!controller.claudeLoginNeeded());
        QVERIFY(controller.canOpenClaude()); // the local-ready grace
        // The marker directory is removed once the sign-in completes.
        QVERIFY(!QFile::exists(marker));
        // The last two runs are the setup that asked for sign-in and the status that confirmed it.
        QCOMPARE(claudeRuns().mid(claudeRuns().size() - 2),
                 (QStringList{QStringLiteral("setup"), QStringLiteral("status")}));
    }

    void signInWaitEnds_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("stopped") << "stop";
        QTest::newRow("300 s pass") << "timeout";
    }
    void signInWaitEnds()
    {
        QFETCH(QString, ending);
        scenario({{QStringLiteral("setup"),
                   object("{\"reply\": {\"status\": \"missing\", \"account\": \"signedOut\"}}")}},
                 onlineWith({}));
        qputenv("VELTRANO_TERMINAL", "/bin/true"); // a terminal that never runs the script
        HostController &controller = bound();
        controller.start();
        QVERIFY(online());
        QVERIFY(checkEnded());
        controller.setupClaude();
        QTRY_COMPARE_WITH_TIMEOUT(controller.claudeSetup().kind(), Kind::signingIn, kChildLimitMs);
        const auto markers = [&] {
            return QDir(m_fixture->data.directory())
                .entryList({QStringLiteral(".claude-login-*")}, QDir::Dirs | QDir::Hidden);
        };
        QTRY_COMPARE(markers().size(), 1);
        if (ending == QLatin1String("stop")) {
            controller.stop();
            QCOMPARE(controller.claudeSetup(), HostController::ClaudeSetup(Kind::idle));
        } else {
            // The script is written just before the wait begins its 0.5 s polls.
            const QString marker = m_fixture->data.file(markers().value(0));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker + QStringLiteral("/claude-login.command")),
                                     kChildLimitMs);
            // At 300 s minus 1 ms the state is still signing in. The last millisecond ends the
            // wait with a failure carrying the expected message.
            m_fixture->clock.advance(300s - 1ms);
            QCoreApplication::processEvents();
            QCOMPARE(controller.claudeSetup().kind(), Kind::signingIn);
            m_fixture->clock.advance(1ms);
            QCoreApplication::processEvents();
            QCOMPARE(controller.claudeSetup(), HostController::ClaudeSetup::failed(
                                                   QStringLiteral("等待 Claude Code 登录超时。请重试。")));
        }
        // Whichever way the wait ends, the marker directory is removed.
        QVERIFY(markers().isEmpty());
    }

    // Opened in a terminal through the bundled script, in the default folder: no project is listed.
    void openClaude()
    {
        HostController &controller = readyForOpening();
        QVERIFY(controller.canOpenClaude());
        bool result = false;
        runOpenClaude(result);
        QVERIFY(result);
        QCOMPARE(controller.problem(), std::optional<QString>());
        QCOMPARE(controller.claudeSetup(), HostController::ClaudeSetup(Kind::idle));
        // The open's claude run carries --claude-project at index 3 and the project at index 4.
        // With no listed project, the project is the home directory.
        QCOMPARE(claudeArguments(0).at(3).toString(), QStringLiteral("--claude-project"));
        QCOMPARE(claudeArguments(0).at(4).toString(), QDir::homePath());
        QTRY_VERIFY_WITH_TIMEOUT(!fields(m_agentLog).isEmpty(), kChildLimitMs);
        QCOMPARE(fields(m_agentLog).mid(0, 3),
                 (QStringList{QDir::homePath(), QStringLiteral("<unset>"), QStringLiteral("<unset>")}));
        // Four fields mean the agent was started with no arguments.
        QCOMPARE(fields(m_agentLog).size(), 4); // no arguments
        // The terminal's second argument is claude.command in the data folder.
        QCOMPARE(fields(m_terminalLog).value(1), m_fixture->data.file(QStringLiteral("claude.command")));
    }

    void openClaudeRefusedUnlessOpenable()
    {
        // Never started, so nothing reports claude ready: the open is refused with a problem
        // message and no command runs.
        HostController &controller = bound();
        bool result = true;
        runOpenClaude(result);
        QVERIFY(!result);
        QCOMPARE(controller.problem(),
                 std::optional<QString>(QStringLiteral("请先在「agent」中启用 Claude Code。")));
        QCOMPARE(controller.claudeSetup(), HostController::ClaudeSetup(Kind::idle));
        QVERIFY(claudeRuns().isEmpty());
    }

    void projectChoice()
    {
        HostController &controller = bound();
        const QString gone = m_fixture->directory.filePath(QStringLiteral("gone"));
        // The folder name holds a space and single quotes, which checks that such a path reaches
        // both the claude run and the agent intact.
        const QString second = m_fixture->directory.filePath(QStringLiteral("second 'project'"));
        QVERIFY(QDir().mkpath(gone));
        QVERIFY(QDir().mkpath(second));
        await(controller.projects(ProjectCommand::add(QUrl::fromLocalFile(gone))));
        const auto listed = await(controller.projects(ProjectCommand::add(QUrl::fromLocalFile(second))));
        QCOMPARE(listed.size(), 2);
        // The first listed project is deleted after listing, so the open must skip it and use the
        // second.
        QVERIFY(QDir(gone).removeRecursively()); // listed first, no longer available
        controller.start();
        QVERIFY(checkEnded());
        QVERIFY(online());
        QFile::remove(m_claudeLog);
        bool result = false;
        runOpenClaude(result);
        QVERIFY(result);
        QCOMPARE(claudeArguments(0).at(4).toString(), second);
        QTRY_VERIFY_WITH_TIMEOUT(!fields(m_agentLog).isEmpty(), kChildLimitMs);
        QCOMPARE(fields(m_agentLog).value(0), second);
    }

    void failingProjectCommandFailsTheOpen()
    {
        // The project listing command exits with code 1 and a message on stderr. That text becomes
        // the problem, and no claude command runs.
        HostController &controller =
            readyForOpening({}, {{QStringLiteral("projectCommand"),
                                  QJsonObject{{QStringLiteral("stderr"), QStringLiteral("项目列表坏了。")},
                                              {QStringLiteral("exitCode"), 1}}}});
        bool result = true;
        runOpenClaude(result);
        QVERIFY(!result);
        QCOMPARE(controller.problem(), std::optional<QString>(QStringLiteral("项目列表坏了。")));
        QVERIFY(claudeRuns().isEmpty());
    }

    void openClaudeTimesOut()
    {
        HostController &controller =
            readyForOpening({{QStringLiteral("status"), object("{\"never\": true}")}});
        auto task = controller.openClaude();
        QTRY_COMPARE_WITH_TIMEOUT(claudeRuns().size(), 1, kChildLimitMs);
        // Moves the clock 35 s past the start of a status run that never answers, which makes the
        // open fail with the timeout problem.
        m_fixture->clock.advance(35s);
        QVERIFY(finishes(task));
        QCOMPARE(await(std::move(task)), OpenOutcome::failed);
        QCOMPARE(controller.problem(),
                 std::optional<QString>(QStringLiteral("检查 Claude Code 超时。请重试。")));
    }

    // At a signed-in start the registration hands the service a new host token while Claude Code
    // is being opened. The status reply speaks of the service that goes: the open answers "not
    // yet" and leaves the Claude state alone, and on the service that follows it opens.
    void openClaudeDuringARestart()
    {
        HostController &controller =
            readyForOpening({{QStringLiteral("status"), object("{\"delayMs\": 2000}")}});
        QVERIFY(controller.canOpenClaude());
        // pid of the current service, kept so the one started after the restart can be recognised.
        const qint64 first = HostControllerParts::supervisor(controller).pid();
        auto task = controller.openClaude();
        QTRY_COMPARE_WITH_TIMEOUT(claudeRuns().size(), 1, 60000);
        scenario({}); // later status commands answer at once
        controller.activateAccountDevice(kAccount, *boundConfiguration().hostId,
                                         QStringLiteral("host-token-2"));
        QVERIFY(controller.isRestarting());
        QCOMPARE(await(std::move(task), 60s), OpenOutcome::notYet);
        QCOMPARE(controller.problem(), std::optional<QString>());
        QVERIFY(controller.claudeSetup().kind() != Kind::failed);
        // An open that answered notYet writes no terminal script.
        QVERIFY(!QFile::exists(m_fixture->data.file(QStringLiteral("claude.command"))));

        // The new service gets its own check; then Claude Code opens on it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // A service with a different pid is the one started after the restart.
                return controller.hasService() && HostControllerParts::supervisor(controller).pid() != first;
            },
            60000));
        QCOMPARE(controller.configuration().hostToken,
                 std::optional<QString>(QStringLiteral("host-token-2")));
        QVERIFY(checkEnded());
        QVERIFY(online());
        QVERIFY(controller.canOpenClaude());
        bool result = false;
        runOpenClaude(result);
        QVERIFY(result);
        QCOMPARE(controller.problem(), std::optional<QString>());
    }

    // The Codex home exported: the status's, else the configuration's, else CODEX_HOME of the
    // children's environment.
    void signIn_data()
    {
        QTest::addColumn<QString>("statusHome");
        QTest::addColumn<QString>("configurationHome");
        QTest::addColumn<QString>("environmentHome");
        QTest::addColumn<QString>("exported");
        QTest::newRow("status home first") << "/status/home"
                                           << "/config/home"
                                           << "/env/home"
                                           << "/status/home";
        QTest::newRow("configuration home") << QString() << "/config/home" << QString() << "/config/home";
        QTest::newRow("configuration home before the environment's") << QString() << "/config/home"
                                                                     << "/env/home"
                                                                     << "/config/home";
        QTest::newRow("environment home alone") << QString() << QString() << "/env/home"
                                                << "/env/home";
    }
    void signIn()
    {
        QFETCH(QString, statusHome);
        QFETCH(QString, configurationHome);
        QFETCH(QString, environmentHome);
        QFETCH(QString, exported);
        QJsonObject extra;
        if (!statusHome.isEmpty())
            extra.insert(QStringLiteral("codexHome"), statusHome);
        scenario({}, onlineWith({}, extra));
        if (!environmentHome.isEmpty())
            qputenv("CODEX_HOME", environmentHome.toLocal8Bit());
        // Restores the environment however the test ends, since a failing QCOMPARE returns early.
        const auto unsetHome = qScopeGuard([] { qunsetenv("CODEX_HOME"); });
        HostConfiguration configuration = boundConfiguration();
        configuration.codexBin = fake(QStringLiteral("fake-agent"));
        if (!configurationHome.isEmpty())
            configuration.codexLocalRuntimeHome = configurationHome;
        m_fixture->writeConfiguration(configuration);
        // The start-up's automatic hand-off would store CODEX_HOME as the configuration's home.
        m_fixture->defaults->setBool(QStringLiteral("codexAutomaticConnectionDisabled"), true);
        m_controller = m_fixture->make();
        HostController &controller = *m_controller;
        controller.setAccountAccess(kAccount);
        controller.start();
        QVERIFY(online());

        // deepseek starts no terminal login: the Codex login state stays at its default.
        controller.signIn(Agent::deepseek);
        QCOMPARE(controller.codexTerminalLogin(), HostController::CodexTerminalLogin());
        controller.signIn(Agent::codex);
        controller.signIn(Agent::codex); // still opening: ignored
        QCOMPARE(controller.codexTerminalLogin().kind(), HostController::CodexTerminalLogin::Kind::opening);
        QTRY_COMPARE_WITH_TIMEOUT(controller.codexTerminalLogin().kind(),
                                  HostController::CodexTerminalLogin::Kind::opened, kChildLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!fields(m_agentLog).isEmpty(), kChildLimitMs);
        // The .runs file has a single line, so the terminal was launched only once despite the
        // repeated signIn.
        QCOMPARE(readFile(m_terminalLog + QStringLiteral(".runs")), QByteArray("started\n")); // opened once
        const QStringList ran = fields(m_agentLog);
        // Field 2 is the exported CODEX_HOME, picked by the row's precedence: status, then
        // configuration, then environment.
        QCOMPARE(ran.value(2), exported);
        QCOMPARE(ran.value(1), QStringLiteral("<unset>"));
        QCOMPARE(ran.mid(4), QStringList{QStringLiteral("login")});
        const QString script = m_fixture->data.file(QStringLiteral("codex-login.command"));
        // The login script ends by exec'ing the single-quoted binary with the login argument. It
        // exports the chosen CODEX_HOME and never mentions CLAUDE_CONFIG_DIR.
        QVERIFY(readFile(script).endsWith("\nexec '" + fake(QStringLiteral("fake-agent")).toUtf8() +
                                          "' 'login'\n"));
        QVERIFY(readFile(script).contains("\nexport CODEX_HOME='" + exported.toUtf8() + "'\n"));
        QVERIFY(!readFile(script).contains("CLAUDE_CONFIG_DIR"));
    }

    void signInWithoutExecutable()
    {
        HostController &controller =
            bound(std::nullopt, m_fixture->directory.filePath(QStringLiteral("no-codex")));
        controller.signIn(Agent::codex);
        QTRY_COMPARE(controller.codexTerminalLogin(),
                     HostController::CodexTerminalLogin::failed(
                         QStringLiteral("找不到 Codex 命令。请在设置中指定可执行文件。")));
        // A new attempt after a failure (one operation: observers see its end).
        QList<HostController::CodexTerminalLogin::Kind> seen;
        // Records the login kind on each changed signal during the retry. Exactly one entry,
        // ending in failed, shows the retry is reported as one operation.
        connect(&controller, &HostController::changed, this,
                [&] { seen.append(controller.codexTerminalLogin().kind()); });
        controller.signIn(Agent::codex);
        QTRY_COMPARE(seen.value(seen.size() - 1), HostController::CodexTerminalLogin::Kind::failed);
        QCOMPARE(seen.size(), 1);
    }

    void claudeDesktop_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed") << "com.anthropic.claudefordesktop" << true << true;
        QTest::newRow("not executable") << "com.anthropic.claudefordesktop" << false << false;
        QTest::newRow("another identifier") << "com.example.other" << true << false;
    }
    // Builds a Claude.app bundle inside a private Applications folder, with a chosen bundle
    // identifier and main executable. Only the expected identifier together with an
    // owner-executable main file counts as installed.
    void claudeDesktop()
    {
        QFETCH(QString, identifier);
        QFETCH(bool, executable);
        QFETCH(bool, installed);
        const QString applications = m_fixture->directory.filePath(QStringLiteral("Applications"));
        const QString bundle = applications + QStringLiteral("/Claude.app");
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        writeInfoPlist(bundle, {{QStringLiteral("CFBundleIdentifier"), identifier},
                                {QStringLiteral("CFBundleExecutable"), QStringLiteral("Claude")}});
        const QString main = bundle + QStringLiteral("/Contents/MacOS/Claude");
        writeFile(main, "#!/bin/sh\n");
        QFile::setPermissions(main, executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
        // Points the controller at that folder through the environment and clears it at the end.
        qputenv("VELTRANO_APPLICATION_DIRS", applications.toLocal8Bit());
        HostController &controller = bound();
        QCOMPARE(controller.claudeDesktopIsInstalled(), installed);
        qunsetenv("VELTRANO_APPLICATION_DIRS");
    }
};

// Runs without a GUI application; a core application is enough for the event processing these
// tests use.
QTEST_GUILESS_MAIN(HostClaudeTest)
#include "tst_host_claude.moc"
