/*
 * Tests ClaudeSupport against a FakeHostServiceAccess built on a ControllerFixture, with each
 * Claude Code command run as a real child process under Node.js. The child's behaviour per command
 * comes from the scenario JSON file. Each test writes a scenario with scenario(), drives
 * ClaudeSupport through its public calls and event hooks, and waits with settled() until its tasks
 * end. It then reads the JSON-lines command log and compares the commands that ran, the setup
 * state, the next check time, the grace and the fake host's fields. The fixture clock only moves
 * when a test advances it, so back-off and grace durations compare exactly; only the children run
 * in real time, bounded by kChildLimitMs.
 */
#include "FakeHostServiceAccess.h"
#include "HostControllerFixture.h"
#include "app/host/ClaudeSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <signal.h>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

using Kind = ClaudeSetup::Kind;
// Registered so that Kind can be a QTest data column, as in hooks_data.
Q_DECLARE_METATYPE(ClaudeSetup::Kind)

namespace {

// Expected text when Claude Code cannot be opened. Open rows use it both as the host problem and,
// where the status reply says Claude Code is not usable, as the setup failure.
const QString kEnableFirst = QStringLiteral("请先在「agent」中启用 Claude Code。");
// Expected setup failure when the service stops, or a service with another pid takes its place,
// while the sign-in is pending.
const QString kServiceStopped = QStringLiteral("Veltrano 服务已停止。请重新启用 Claude Code。");
// Expected failure when a setup reply, or the status after a sign-in, still reports the plug-in
// missing while the account is signed in.
const QString kUnconfirmed = QStringLiteral("Claude Code 未确认插件已启用。请重试。");

QJsonObject object(const QByteArray &json)
{
    // Serves both the scenario literals and each log line. Invalid JSON gives a null document,
    // whose object() is empty, so a malformed log line compares as an empty object rather than
    // aborting.
    return QJsonDocument::fromJson(json).object();
}

// "failure" empty: idle.
ClaudeSetup setupOf(const QString &failure)
{
    // ClaudeSetup is compared as a whole value, so a row's failure text must match exactly, not
    // only its kind.
    return failure.isEmpty() ? ClaudeSetup(Kind::idle) : ClaudeSetup::failed(failure);
}

bool processGone(qint64 pid)
{
    // Signal 0 sends nothing and only checks whether the pid exists. Only ESRCH counts as gone; a
    // process that exists but cannot be signalled (EPERM) is still treated as present.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// What happens while the interactive setup waits for the sign-in in the terminal.
enum class Login { none, finished, timedOut, serviceGone, serviceReplaced };

// What happens to the service while an open's status command runs.
enum class Meanwhile { nothing, replaced, restarting, exitedToRestart, stopping, exited };

} // namespace

// These enums and OpenOutcome are used with QFETCH, which needs them registered as metatypes.
Q_DECLARE_METATYPE(Login)
Q_DECLARE_METATYPE(Meanwhile)
Q_DECLARE_METATYPE(veltrano::OpenOutcome)

// The Claude Code support alone, on a fake service side, running the stand-in host script's
// Claude Code commands under the real Node.js.
class ClaudeSupportTest : public QObject {
    Q_OBJECT

private:
    // Owns the temporary directory, the data directory and the manually advanced clock that both
    // objects below rely on.
    std::unique_ptr<ControllerFixture> m_fixture;
    // Constructed with a reference to the fixture, so it must be destroyed before the fixture.
    std::unique_ptr<FakeHostServiceAccess> m_host;
    // Constructed over *m_host and destroyed first in cleanup().
    std::unique_ptr<ClaudeSupport> m_claude;
    // Path of scenario.json. Children find it through the VELTRANO_STANDIN_SCENARIO environment
    // variable set in init().
    QString m_scenario;
    // Path of claude.log. It is written into every scenario, so each command run appends one JSON
    // line.
    QString m_log;

    // `commands` holds the behaviour of each Claude Code command ("status", "setup", "upgrade").
    void scenario(QJsonObject commands = {})
    {
        // Added on every write, including the default empty scenario, so no scenario ever turns
        // logging off.
        commands.insert(QStringLiteral("log"), m_log);
        // Rewrites the whole file under the "claude" key. Any command left out of `commands` loses
        // the behaviour an earlier call gave it.
        writeFile(m_scenario, QJsonDocument(QJsonObject{{QStringLiteral("claude"), commands}}).toJson());
    }

    QList<QJsonObject> loggedRuns() const
    {
        QList<QJsonObject> list;
        // No log file means no command has run yet, including after setup() removes it to count
        // runs afresh.
        if (!QFile::exists(m_log))
            return list;
        // One JSON object per line. Empty lines, such as the one after the final newline, are
        // skipped.
        for (const QByteArray &line : readFile(m_log).split('\n')) {
            if (!line.isEmpty())
                list.append(object(line));
        }
        return list;
    }
    // Command names in the order they were logged, e.g. {"status", "setup"} when a check led to a
    // setup.
    QStringList commands() const
    {
        QStringList list;
        for (const QJsonObject &run : loggedRuns())
            list.append(run.value(QStringLiteral("command")).toString());
        return list;
    }

    // The service reports Claude Code with `status`.
    void reportClaude(const QString &status)
    {
        // Replaces the whole status. The host is marked online, and the only agent listed is the
        // "claude" entry with the given status.
        HostStatus reported;
        reported.state = QStringLiteral("online");
        reported.agents = QList<AgentStatus>{AgentStatus{
            std::nullopt, QStringLiteral("claude"), QStringLiteral("Claude Code"), status, {}, {}}};
        m_host->statusValue = reported;
    }

    // Waits in real time for our tasks to end, and for what the call queued after an upgrade
    // started.
    bool settled()
    {
        // Busy means any of three things: a setup task is alive, an upgrade is running, or the
        // setup state itself is busy.
        const auto idle = [&] {
            return !m_claude->hasClaudeSetupTask() && !m_claude->isUpdatingClaudePlugin() &&
                   !m_claude->claudeSetup().isBusy();
        };
        // Up to three rounds. Going idle can queue more work, e.g. an ended upgrade queues a
        // status check. After each idle wait, processEvents runs the queue; if that made the
        // support busy again, the next round waits for it. It fails if a wait times out or if the
        // support is still busy after the third round.
        for (int round = 0; round < 3; ++round) {
            if (!QTest::qWaitFor(idle, kChildLimitMs))
                return false;
            QCoreApplication::processEvents();
            if (idle())
                return true;
        }
        return false;
    }

    // Exact because the clock stands still between calls; right after a first failed check this is
    // 2 s.
    Duration untilNextCheck() const { return m_claude->check().next - m_fixture->clock.now(); }
    std::optional<Duration> graceLeft() const
    {
        // Absent when no grace holds. Otherwise it is the time left, e.g. 35 s just after an
        // upgrade with the clock not advanced.
        const auto until = m_claude->claudeLocallyReadyUntil();
        return until ? std::optional<Duration>(*until - m_fixture->clock.now()) : std::nullopt;
    }

    QStringList loginMarkers() const
    {
        // Hidden directories named .claude-login-* in the data directory. setup() expects exactly
        // one during a sign-in and none once it has ended.
        return QDir(m_fixture->data.directory())
            .entryList({QStringLiteral(".claude-login-*")}, QDir::Dirs | QDir::Hidden);
    }

    // A failed automatic check: due again 2 s later.
    void failedCheck()
    {
        // Exit code 3 makes the status command fail, which is the first failure of the back-off,
        // so it is due again in 2 s.
        scenario({{QStringLiteral("status"), object("{\"exitCode\": 3}")}});
        m_claude->prepareClaudeAutomatically();
        QVERIFY(settled());
        QCOMPARE(m_claude->claudeSetup().kind(), Kind::failed);
        QCOMPARE(untilNextCheck(), Duration(2s));
    }

    // A successful upgrade: Claude Code counts as ready for 35 s.
    void readyAfterUpgrade()
    {
        // The default scenario lets the upgrade end normally, which starts the 35 s local-ready
        // grace.
        scenario();
        m_claude->upgradeClaudePluginOnStartup();
        QVERIFY(settled());
        QCOMPARE(graceLeft(), std::optional<Duration>(35s));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Node.js must be found on PATH only when VELTRANO_NODE_BINARY does not name a binary,
        // since every command runs under it.
        if (qEnvironmentVariableIsEmpty("VELTRANO_NODE_BINARY"))
            QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty());
    }

    void init()
    {
        m_fixture = std::make_unique<ControllerFixture>();
        m_scenario = m_fixture->directory.filePath(QStringLiteral("scenario.json"));
        m_log = m_fixture->directory.filePath(QStringLiteral("claude.log"));
        // The scenario file exists before the host and support are built, so a command started at
        // any point finds one.
        scenario();
        m_host = std::make_unique<FakeHostServiceAccess>(*m_fixture);
        m_host->environment.insert(QStringLiteral("VELTRANO_STANDIN_SCENARIO"), m_scenario);
        // Registering an executable makes the tool count as present. Rows clear this map to model
        // a missing CLI.
        m_host->executables.insert(Agent::claude, dataPath(QStringLiteral("fakes/fake-agent")));
        // The service starts out running with this pid; later steps change the pid to model a
        // different service taking its place.
        m_host->service = true;
        m_host->pid = 4242;
        m_claude = std::make_unique<ClaudeSupport>(*m_host);
    }

    void cleanup()
    {
        // Reverse order of construction: the support refers to the host, and the host refers to
        // the fixture.
        m_claude.reset();
        m_host.reset();
        m_fixture.reset();
    }

    // What keeps the automatic check from running, and the missing tool, which only moves it on.
    void automaticCheckWaits_data()
    {
        // Each blocking row sets one condition out of line with a normal, due check. The last two
        // rows keep everything fine except the missing tool.
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<int>("secondsSinceLastCheck"); // -1: none ran
        QTest::addColumn<bool>("moved");                // due 60 s later from now
        QTest::newRow("no service") << false << false << false << true << false << true << -1 << false;
        QTest::newRow("stopping") << true << true << false << true << false << true << -1 << false;
        QTest::newRow("paused") << true << false << true << true << false << true << -1 << false;
        QTest::newRow("not connected") << true << false << false << false << false << true << -1 << false;
        QTest::newRow("reported ready") << true << false << false << true << true << true << -1 << false;
        // 59 s after a tool-less pass moved the check 60 s on, so it is still 1 s short of due.
        QTest::newRow("not due yet") << true << false << false << true << false << true << 59 << false;
        QTest::newRow("no tool: only moved on")
            << true << false << false << true << false << false << -1 << true;
        // Exactly 60 s later the check is due, but with no tool it only moves on a further 60 s
        // from now.
        QTest::newRow("no tool, due again") << true << false << false << true << false << false << 60 << true;
    }
    void automaticCheckWaits()
    {
        QFETCH(bool, service);
        QFETCH(bool, stopping);
        QFETCH(bool, paused);
        QFETCH(bool, connected);
        QFETCH(bool, reported);
        QFETCH(bool, executable);
        QFETCH(int, secondsSinceLastCheck);
        QFETCH(bool, moved);
        // For the last two kinds of row: a first pass at t0 without the tool sets next to t0+60 s,
        // then the clock moves. At +59 s next must stay t0+60 s; at +60 s it becomes t0+120 s,
        // again 60 s from now.
        if (secondsSinceLastCheck >= 0) {
            // A pass without the tool moved the check on by 60 s.
            m_host->executables.clear();
            m_claude->prepareClaudeAutomatically();
            QCOMPARE(untilNextCheck(), Duration(60s));
            m_fixture->clock.advance(std::chrono::seconds(secondsSinceLastCheck));
        }
        m_host->service = service;
        m_host->stopping = stopping;
        m_host->paused = paused;
        m_host->connected = connected;
        if (reported)
            reportClaude(QStringLiteral("ready"));
        // Restores the executable that the first pass cleared, or keeps it missing for tool-less
        // rows.
        if (executable)
            m_host->executables.insert(Agent::claude, dataPath(QStringLiteral("fakes/fake-agent")));
        else
            m_host->executables.clear();
        // Remembered so blocking rows can prove the due time was not touched.
        const Clock::Instant before = m_claude->check().next;
        m_claude->prepareClaudeAutomatically();
        // No blocking condition or missing tool starts a task, leaves the idle state, runs a
        // command or announces a change.
        QVERIFY(!m_claude->hasClaudeSetupTask());
        QCOMPARE(m_claude->claudeSetup(), ClaudeSetup(Kind::idle));
        if (moved)
            QCOMPARE(untilNextCheck(), Duration(60s));
        else
            QCOMPARE(m_claude->check().next, before);
        QVERIFY(commands().isEmpty());
        QCOMPARE(m_host->changesAnnounced, 0);
    }

    // The automatic check's outcome by the status reply (and the setup's, where one runs).
    void automaticCheck_data()
    {
        // `status` and `setup` are the scenario replies; `runs` lists the commands expected to
        // run, and `nextInSeconds` is the time until the following check.
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("loginNeeded");
        QTest::addColumn<QStringList>("runs");
        QTest::addColumn<int>("nextInSeconds");
        QTest::addColumn<bool>("grace");
        const QStringList status{QStringLiteral("status")};
        const QStringList setup{QStringLiteral("status"), QStringLiteral("setup")};
        QTest::newRow("ready, signed in")
            << QByteArray("{}") << QByteArray("{}") << QString() << false << status << 60 << true;
        // A reply of offline is a failure that retries after the first back-off step of 2 s.
        QTest::newRow("offline") << QByteArray(
                                        "{\"reply\": {\"status\": \"offline\", \"account\": \"signedIn\"}}")
                                 << QByteArray("{}") << "暂时无法检查 Claude Code，会自动重试。" << false
                                 << status << 2 << false;
        // Ready but signed out: no failure and no setup, but a login is needed and no grace
        // starts.
        QTest::newRow("ready, signed out")
            << QByteArray("{\"reply\": {\"status\": \"ready\", \"account\": \"signedOut\"}}")
            << QByteArray("{}") << QString() << true << status << 60 << false;
        QTest::newRow("not ready, signed in: set up")
            << QByteArray("{\"reply\": {\"status\": \"missing\", \"account\": \"signedIn\"}}")
            << QByteArray("{}") << QString() << false << setup << 60 << true;
        // The setup reply is signed out, so the sign-in is left to the user instead of opening a
        // terminal.
        QTest::newRow("set up, signed out: left to the user")
            << QByteArray("{\"reply\": {\"status\": \"missing\", \"account\": \"signedIn\"}}")
            << QByteArray("{\"reply\": {\"status\": \"missing\", \"account\": \"signedOut\"}}") << QString()
            << true << setup << 60 << false;
        QTest::newRow("set up, unconfirmed")
            << QByteArray("{\"reply\": {\"status\": \"missing\", \"account\": \"signedIn\"}}")
            << QByteArray("{\"reply\": {\"status\": \"missing\", \"account\": \"signedIn\"}}") << kUnconfirmed
            << false << setup << 2 << false;
        // Unknown status and account values are neither a failure nor a reason to set up. The
        // check just moves 60 s on, with no grace.
        QTest::newRow("neither") << QByteArray("{\"reply\": {\"status\": \"x\", \"account\": \"y\"}}")
                                 << QByteArray("{}") << QString() << false << status << 60 << false;
        QTest::newRow("exit 3") << QByteArray("{\"exitCode\": 3}") << QByteArray("{}")
                                << "无法检查 Claude Code（退出码 3）。请检查 Claude Code 命令后重试。"
                                << false << status << 2 << false;
    }
    void automaticCheck()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, setup);
        QFETCH(QString, failure);
        QFETCH(bool, loginNeeded);
        QFETCH(QStringList, runs);
        QFETCH(int, nextInSeconds);
        QFETCH(bool, grace);
        scenario({{QStringLiteral("status"), object(status)}, {QStringLiteral("setup"), object(setup)}});
        // Seeded so the last comparison shows which rows cleared the host problem.
        m_host->problemValue = QStringLiteral("old");
        m_claude->prepareClaudeAutomatically();
        // The check starts synchronously: it is marked installing and holds a task before any
        // child has run.
        QCOMPARE(m_claude->claudeSetup().kind(), Kind::installing);
        QVERIFY(m_claude->hasClaudeSetupTask());
        // A second call while a check runs starts nothing; the runs list proves only one status
        // ran.
        m_claude->prepareClaudeAutomatically(); // one at a time
        QVERIFY(settled());
        QCOMPARE(commands(), runs);
        QCOMPARE(m_claude->claudeSetup(), setupOf(failure));
        QCOMPARE(m_claude->claudeLoginNeeded(), loginNeeded);
        // Both the check's start and this comparison use the same instant, so next is exactly 2 s
        // or 60 s away.
        QCOMPARE(untilNextCheck(), Duration(std::chrono::seconds(nextInSeconds))); // the clock stood still
        QCOMPARE(graceLeft(), grace ? std::optional<Duration>(35s) : std::nullopt);
        // No status is reported here, so opening is possible only through the grace.
        QCOMPARE(m_claude->canOpenClaude(), grace);
        // An automatic check never opens a terminal or starts the service.
        QVERIFY(m_host->terminals.isEmpty());
        QCOMPARE(m_host->starts, 0);
        // Only a setup clears the messages.
        QCOMPARE(m_host->problemValue,
                 runs.size() == 2 ? std::nullopt : std::optional<QString>(QStringLiteral("old")));
    }

    void failedChecksBackOff()
    {
        scenario({{QStringLiteral("status"), object("{\"exitCode\": 3}")}});
        // Each failure doubles the wait from 2 s to 32 s, after which it stays at 60 s; seven
        // failures give the listed waits.
        for (const int seconds : {2, 4, 8, 16, 32, 60, 60}) {
            m_claude->prepareClaudeAutomatically();
            QVERIFY(settled());
            QCOMPARE(untilNextCheck(), Duration(std::chrono::seconds(seconds)));
            // Stops 1 ms short of due to prove the check does not start early, then steps the last
            // 1 ms so the next round starts exactly on time.
            m_fixture->clock.advance(std::chrono::seconds(seconds) - 1ms);
            m_claude->prepareClaudeAutomatically();
            QVERIFY(!m_claude->hasClaudeSetupTask()); // not yet due
            m_fixture->clock.advance(1ms);
        }
        // Seven due checks ran one status each; the early calls added none.
        QCOMPARE(commands().size(), 7);
    }

    // The user's setup, from the state it starts in to the sign-in in a terminal.
    void setup_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("startWorks");
        QTest::addColumn<QString>("startProblem");
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<Login>("login");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("loginNeeded");
        QTest::addColumn<bool>("grace");
        QTest::addColumn<int>("starts");
        QTest::addColumn<QStringList>("runs");
        // `any` is an empty reply. `signedOut` makes the setup ask for a sign-in in a terminal.
        const QByteArray any("{}");
        const QByteArray signedOut("{\"reply\": {\"status\": \"missing\", \"account\": \"signedOut\"}}");
        const QStringList setup{QStringLiteral("setup")};
        const QStringList setupAndStatus{QStringLiteral("setup"), QStringLiteral("status")};
        QTest::newRow("not signed in to Veltrano")
            << false << false << true << true << true << QString() << any << Login::none << any
            << "请先在此 Mac 登录 Veltrano。" << false << false << 0 << QStringList();
        QTest::newRow("paused") << true << true << true << true << true << QString() << any << Login::none
                                << any << "请在「设备」恢复服务。" << false << false << 0 << QStringList();
        QTest::newRow("no tool") << true << false << false << true << true << QString() << any << Login::none
                                 << any << "找不到 Claude Code CLI。" << false << false << 0 << QStringList();
        // No service runs and a start leaves it absent: one start, the generic start failure, and
        // no setup.
        QTest::newRow("service does not start")
            << true << false << true << false << false << QString() << any << Login::none << any
            << "无法启动本机 Veltrano 服务。" << false << false << 1 << QStringList();
        // The problem that the start reports becomes the setup's failure text and stays as the
        // host problem.
        QTest::newRow("service fails to start")
            << true << false << true << false << false << "无法运行 Node.js。" << any << Login::none << any
            << "无法运行 Node.js。" << false << false << 1 << QStringList();
        // The service is started for the setup and comes up, so the setup runs and grants the
        // grace.
        QTest::newRow("service started for it")
            << true << false << true << false << true << QString() << any << Login::none << any << QString()
            << false << true << 1 << setup;
        QTest::newRow("ready, signed in") << true << false << true << true << true << QString() << any
                                          << Login::none << any << QString() << false << true << 0 << setup;
        QTest::newRow("unconfirmed") << true << false << true << true << true << QString()
                                     << QByteArray("{\"reply\": {\"status\": \"missing\", \"account\": "
                                                   "\"signedIn\"}}")
                                     << Login::none << any << kUnconfirmed << false << false << 0 << setup;
        QTest::newRow("exit 3") << true << false << true << true << true << QString()
                                << QByteArray("{\"exitCode\": 3}") << Login::none << any
                                << "无法启用 Claude Code（退出码 3）。请检查 Claude Code 命令后重试。"
                                << false << false << 0 << setup;
        // After the sign-in marker is finished, a status run confirms the login and the grace
        // begins.
        QTest::newRow("signs in") << true << false << true << true << true << QString() << signedOut
                                  << Login::finished << any << QString() << false << true << 0
                                  << setupAndStatus;
        QTest::newRow("still signed out")
            << true << false << true << true << true << QString() << signedOut << Login::finished
            << QByteArray("{\"reply\": {\"status\": \"ready\", \"account\": \"signedOut\"}}")
            << "Claude Code 登录尚未完成。请重试。" << true << false << 0 << setupAndStatus;
        QTest::newRow("signed in, unconfirmed")
            << true << false << true << true << true << QString() << signedOut << Login::finished
            << QByteArray("{\"reply\": {\"status\": \"missing\", \"account\": \"signedIn\"}}") << kUnconfirmed
            << true << false << 0 << setupAndStatus;
        // The sign-in is abandoned with no status run, and a login is still needed.
        QTest::newRow("sign-in times out")
            << true << false << true << true << true << QString() << signedOut << Login::timedOut << any
            << "等待 Claude Code 登录超时。请重试。" << true << false << 0 << setup;
        QTest::newRow("service stops meanwhile")
            << true << false << true << true << true << QString() << signedOut << Login::serviceGone << any
            << kServiceStopped << true << false << 0 << setup;
        // The pid changed before the marker was finished: a status still runs, but the setup fails
        // as stopped and no login is needed.
        QTest::newRow("another service meanwhile")
            << true << false << true << true << true << QString() << signedOut << Login::serviceReplaced
            << any << kServiceStopped << false << false << 0 << setupAndStatus;
    }
    void setup()
    {
        QFETCH(bool, connected);
        QFETCH(bool, paused);
        QFETCH(bool, executable);
        QFETCH(bool, service);
        QFETCH(bool, startWorks);
        QFETCH(QString, startProblem);
        QFETCH(QByteArray, setup);
        QFETCH(Login, login);
        QFETCH(QByteArray, status);
        QFETCH(QString, failure);
        QFETCH(bool, loginNeeded);
        QFETCH(bool, grace);
        QFETCH(int, starts);
        QFETCH(QStringList, runs);
        // Gives a grace first, so the check right after setupClaude() proves a setup drops it at
        // once.
        readyAfterUpgrade(); // a setup ends the grace at once
        // Removes the upgrade's logged run so `runs` counts only the setup's commands.
        QFile::remove(m_log);
        scenario({{QStringLiteral("setup"), object(setup)}, {QStringLiteral("status"), object(status)}});
        m_host->connected = connected;
        m_host->paused = paused;
        if (!executable)
            m_host->executables.clear();
        m_host->service = service;
        // Models a service start: the service is present afterwards only if startWorks is set, and
        // a non-empty startProblem becomes the host problem.
        m_host->onStart = [&] {
            m_host->service = startWorks;
            if (!startProblem.isEmpty())
                m_host->problemValue = startProblem;
        };
        // Old values show that setupClaude() clears the notice at once and that the problem ends
        // cleared unless the start set one.
        m_host->problemValue = QStringLiteral("old");
        m_host->noticeValue = QStringLiteral("old notice");
        m_claude->setupClaude();
        QVERIFY(!m_claude->claudeLocallyReadyUntil());
        QCOMPARE(m_host->noticeValue, std::nullopt);
        if (login != Login::none) {
            // Waits in real time until the setup child has replied signed out and the support has
            // switched to signing in.
            QTRY_COMPARE_WITH_TIMEOUT(m_claude->claudeSetup().kind(), Kind::signingIn, kChildLimitMs);
            QVERIFY(m_claude->claudeLoginNeeded());
            QCOMPARE(m_host->terminals, QStringList{QStringLiteral("claude-login")});
            const QStringList markers = loginMarkers();
            QCOMPARE(markers.size(), 1);
            const QString marker = m_fixture->data.file(markers[0]);
            // The marker directory is accessible to its owner only (mode 0700).
            QCOMPARE(fileMode(marker), 0700);
            switch (login) {
            case Login::none: break;
            // A file named "finished" inside the marker tells the waiting setup that the sign-in
            // in the terminal is done.
            case Login::finished: writeFile(marker + QStringLiteral("/finished"), QByteArray()); break;
            case Login::timedOut: break;
            case Login::serviceGone: m_host->service = false; break;
            case Login::serviceReplaced:
                m_host->pid = 5353;
                writeFile(marker + QStringLiteral("/finished"), QByteArray());
                break;
            }
            // The timed-out row advances 300 s to pass the sign-in limit. The others advance only
            // 500 ms, far short of it, so their outcome comes from the marker or the service.
            m_fixture->clock.advance(login == Login::timedOut ? Duration(300s) : Duration(500ms));
        }
        QVERIFY(settled());
        QCOMPARE(m_claude->claudeSetup(), setupOf(failure));
        QCOMPARE(m_claude->claudeLoginNeeded(), loginNeeded);
        QCOMPARE(graceLeft().has_value(), grace);
        QCOMPARE(m_host->starts, starts);
        QCOMPARE(commands(), runs);
        // A sign-in opens exactly one terminal; no other row opens any.
        QCOMPARE(m_host->terminals.size(), login == Login::none ? 0 : 1);
        QVERIFY(loginMarkers().isEmpty()); // removed on every way out
        QCOMPARE(m_host->problemValue, startProblem.isEmpty() ? std::nullopt : std::optional(startProblem));
    }

    // Opening Claude Code in a terminal, in the project the terminal opens in. What happens to the
    // service while the status command runs: a service replaced, or one that stops to start
    // again, makes the open wait for the next one; a plain stop fails it.
    void openClaude_data()
    {
        // `problem` is the expected host problem and `failure` the expected setup failure; `runs`
        // is the number of status commands.
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<Meanwhile>("meanwhile");
        QTest::addColumn<OpenOutcome>("outcome");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("runs");
        const QByteArray any("{}");
        // Delays the status reply by 1500 ms so the service can be changed while the command is
        // still running.
        const QByteArray held("{\"delayMs\": 1500}");
        QTest::newRow("opened") << true << true << true << any << Meanwhile::nothing << OpenOutcome::opened
                                << QString() << QString() << 1;
        QTest::newRow("no service") << false << true << true << any << Meanwhile::nothing
                                    << OpenOutcome::failed << kEnableFirst << QString() << 0;
        QTest::newRow("not reported ready") << true << false << true << any << Meanwhile::nothing
                                            << OpenOutcome::failed << kEnableFirst << QString() << 0;
        QTest::newRow("no tool") << true << true << false << any << Meanwhile::nothing << OpenOutcome::failed
                                 << kEnableFirst << QString() << 0;
        // A status reply of not ready, or of signed out, fails the open and also marks the setup
        // failed.
        QTest::newRow("not ready any more")
            << true << true << true
            << QByteArray("{\"reply\": {\"status\": \"missing\", \"account\": \"signedIn\"}}")
            << Meanwhile::nothing << OpenOutcome::failed << kEnableFirst << kEnableFirst << 1;
        QTest::newRow("signed out") << true << true << true
                                    << QByteArray(
                                           "{\"reply\": {\"status\": \"ready\", \"account\": \"signedOut\", "
                                           "\"projectPlugin\": \"ready\"}}")
                                    << Meanwhile::nothing << OpenOutcome::failed << kEnableFirst
                                    << kEnableFirst << 1;
        // Project-level problems fail the open with their own message but leave the setup idle.
        QTest::newRow("plug-in off in the project")
            << true << true << true
            << QByteArray("{\"reply\": {\"status\": \"ready\", \"account\": \"signedIn\", \"projectPlugin\": "
                          "\"disabled\"}}")
            << Meanwhile::nothing << OpenOutcome::failed << "当前项目未启用 Veltrano 的 Claude Code 插件。"
            << QString() << 1;
        QTest::newRow("project unknown")
            << true << true << true
            << QByteArray("{\"reply\": {\"status\": \"ready\", \"account\": \"signedIn\"}}")
            << Meanwhile::nothing << OpenOutcome::failed
            << "无法检查当前项目的 Claude Code 插件状态。请重试。" << QString() << 1;
        QTest::newRow("exit 3") << true << true << true << QByteArray("{\"exitCode\": 3}")
                                << Meanwhile::nothing << OpenOutcome::failed
                                << "无法检查 Claude Code（退出码 3）。请检查 Claude Code 命令后重试。"
                                << QString() << 1;
        // A replaced service, or one stopping or exited in order to restart, makes the open report
        // notYet with no problem.
        QTest::newRow("another service meanwhile") << true << true << true << held << Meanwhile::replaced
                                                   << OpenOutcome::notYet << QString() << QString() << 1;
        QTest::newRow("restarting meanwhile") << true << true << true << held << Meanwhile::restarting
                                              << OpenOutcome::notYet << QString() << QString() << 1;
        QTest::newRow("exited, its start owed") << true << true << true << held << Meanwhile::exitedToRestart
                                                << OpenOutcome::notYet << QString() << QString() << 1;
        // A plain stop or exit during the status command fails the open with kEnableFirst.
        QTest::newRow("stopping meanwhile") << true << true << true << held << Meanwhile::stopping
                                            << OpenOutcome::failed << kEnableFirst << QString() << 1;
        QTest::newRow("exited meanwhile") << true << true << true << held << Meanwhile::exited
                                          << OpenOutcome::failed << kEnableFirst << QString() << 1;
    }
    void openClaude()
    {
        QFETCH(bool, service);
        QFETCH(bool, reported);
        QFETCH(bool, executable);
        QFETCH(QByteArray, status);
        QFETCH(Meanwhile, meanwhile);
        QFETCH(OpenOutcome, outcome);
        QFETCH(QString, problem);
        QFETCH(QString, failure);
        QFETCH(int, runs);
        scenario({{QStringLiteral("status"), object(status)}});
        m_host->service = service;
        if (reported)
            reportClaude(QStringLiteral("ready"));
        if (!executable)
            m_host->executables.clear();
        m_host->problemValue = QStringLiteral("old");
        m_host->noticeValue = QStringLiteral("old notice");
        // The open starts here; rows that change the service do so only after its status command
        // has been logged.
        QCoro::Task<OpenOutcome> task = m_claude->openClaude();
        if (meanwhile != Meanwhile::nothing) {
            // A logged run means the delayed status child is running, so the change below happens
            // during the command.
            QTRY_COMPARE_WITH_TIMEOUT(commands().size(), 1, kChildLimitMs);
            switch (meanwhile) {
            case Meanwhile::nothing: break;
            case Meanwhile::replaced: m_host->pid = 5353; break;
            // A restart shows as stopping and restarting together.
            case Meanwhile::restarting: m_host->stopping = m_host->restarting = true; break;
            case Meanwhile::exitedToRestart:
                // The service is already gone, but a restart is still pending.
                m_host->service = false;
                m_host->restarting = true;
                break;
            case Meanwhile::stopping: m_host->stopping = true; break;
            case Meanwhile::exited: m_host->service = false; break;
            }
        }
        // Drives the task to its outcome with a 30 s limit, well past the 1500 ms delay.
        QCOMPARE(await(std::move(task), 30s), outcome);
        QCOMPARE(m_host->problemValue, problem.isEmpty() ? std::nullopt : std::optional(problem));
        QCOMPARE(m_host->noticeValue, std::nullopt);
        QCOMPARE(m_claude->claudeSetup(), setupOf(failure));
        if (!failure.isEmpty())
            QVERIFY(!m_claude->canOpenClaude()); // though the status still reports it ready
        // Only an opened outcome shows a terminal, named "claude".
        QCOMPARE(m_host->terminals,
                 outcome == OpenOutcome::opened ? QStringList{QStringLiteral("claude")} : QStringList());
        QCOMPARE(commands().size(), runs);
        if (runs > 0) {
            // Asked about the project the terminal opens in.
            const QJsonArray arguments = loggedRuns().at(0).value(QStringLiteral("arguments")).toArray();
            // The last two arguments name the project, which must be the home directory that the
            // terminal opens in.
            QCOMPARE(arguments.at(arguments.size() - 2).toString(), QStringLiteral("--claude-project"));
            QCOMPARE(arguments.last().toString(), QDir::homePath());
        }
    }

    // The plug-in upgrade at start-up, and what follows once it has ended.
    void upgrade_data()
    {
        // `service` decides whether a status check can follow the upgrade. `grace` is whether the
        // 35 s grace holds afterwards.
        QTest::addColumn<bool>("service");
        QTest::addColumn<QByteArray>("upgrade");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("grace");
        QTest::addColumn<QStringList>("runs");
        const QStringList upgrade{QStringLiteral("upgrade")};
        // A 100 ms delay keeps the upgrade running long enough for the refusals below to be
        // checked.
        QTest::newRow("ready, signed in")
            << true << QByteArray("{\"delayMs\": 100}") << QString() << true << upgrade;
        QTest::newRow("signed out: the check follows")
            << true << QByteArray("{\"reply\": {\"status\": \"ready\", \"account\": \"signedOut\"}}")
            << QString() << true << QStringList{QStringLiteral("upgrade"), QStringLiteral("status")};
        // Without a service no check follows, so the upgrade's exit code stays as the failure and
        // no grace starts.
        QTest::newRow("exit 3") << false << QByteArray("{\"exitCode\": 3}")
                                << "无法更新 Claude Code（退出码 3）。请检查 Claude Code 命令后重试。"
                                << false << upgrade;
        // With a service running, the failed upgrade is followed by a status check instead of
        // being reported as a failure, and the grace starts.
        QTest::newRow("exit 3: the check follows")
            << true << QByteArray("{\"exitCode\": 3}") << QString() << true
            << QStringList{QStringLiteral("upgrade"), QStringLiteral("status")};
    }
    void upgrade()
    {
        QFETCH(bool, service);
        QFETCH(QByteArray, upgrade);
        QFETCH(QString, failure);
        QFETCH(bool, grace);
        QFETCH(QStringList, runs);
        scenario({{QStringLiteral("upgrade"), object(upgrade)}});
        m_host->service = service;
        m_claude->upgradeClaudePluginOnStartup();
        // The upgrade starts synchronously: marked updating, flagged as running, and announced
        // exactly once.
        QCOMPARE(m_claude->claudeSetup().kind(), Kind::updating);
        QVERIFY(m_claude->isUpdatingClaudePlugin());
        QCOMPARE(m_host->changesAnnounced, 1);
        // Refused while it runs.
        m_claude->upgradeClaudePluginOnStartup();
        m_claude->setupClaude();
        m_claude->prepareClaudeAutomatically();
        QVERIFY(!m_claude->hasClaudeSetupTask());
        QCOMPARE(m_claude->claudeSetup().kind(), Kind::updating);
        QVERIFY(settled());
        QCOMPARE(commands(), runs);
        QCOMPARE(m_claude->claudeSetup(), setupOf(failure));
        QCOMPARE(graceLeft(), grace ? std::optional<Duration>(35s) : std::nullopt);
    }

    void upgradeNeedsTheTool()
    {
        // Without the CLI, an upgrade starts nothing, leaves the setup idle and announces nothing.
        m_host->executables.clear();
        m_claude->upgradeClaudePluginOnStartup();
        QVERIFY(!m_claude->isUpdatingClaudePlugin());
        QCOMPARE(m_claude->claudeSetup(), ClaudeSetup(Kind::idle));
        QCOMPARE(m_host->changesAnnounced, 0);
    }

    void quittingEndsTheUpgrade()
    {
        // The child never ends and ignores SIGTERM, so it is gone afterwards only if quitting()
        // ends it in some other way.
        scenario({{QStringLiteral("upgrade"), object("{\"never\": true, \"ignoreSigterm\": true}")}});
        m_claude->upgradeClaudePluginOnStartup();
        QTRY_COMPARE_WITH_TIMEOUT(commands().size(), 1, kChildLimitMs);
        // The child's pid, read from its log line.
        const qint64 pid = loggedRuns().at(0).value(QStringLiteral("pid")).toInteger();
        m_claude->quitting();
        // quitting() resets the state synchronously, before the child has actually gone.
        QVERIFY(!m_claude->isUpdatingClaudePlugin());
        QCOMPARE(m_claude->claudeSetup(), ClaudeSetup(Kind::idle));
        // The child must be gone within kChildLimitMs even though it ignores SIGTERM.
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kChildLimitMs);
        // Runs anything the cancelled upgrade queued, to prove it queued no follow-up check.
        QCoreApplication::processEvents();
        QVERIFY(!m_claude->hasClaudeSetupTask()); // nothing follows a cancelled upgrade
    }

    // What the service's events do to the check, the setup and the local-ready grace.
    void hooks_data()
    {
        // "failed" comes from failedCheck(), "checking" from a status child that never ends, and
        // "ready" from readyAfterUpgrade().
        QTest::addColumn<QString>("state"); // "failed", "checking" or "ready"
        QTest::addColumn<QString>("hook");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("grace");
        QTest::addColumn<bool>("dueNow");   // else the check stays where it was
        QTest::addColumn<int>("announced"); // changes announced
        // After a failure, a due check from the status monitor, a launch or a tool change all make
        // the check due now and reset the back-off, keeping the failure shown.
        QTest::newRow("first online after a failure") << "failed"
                                                      << "checkDue" << Kind::failed << false << true << 0;
        // A status reporting Claude Code ready clears the failure and announces one change,
        // without moving the check.
        QTest::newRow("reported ready after a failure")
            << "failed"
            << "failureCleared" << Kind::idle << false << false << 1;
        QTest::newRow("launched after a failure") << "failed"
                                                  << "launched" << Kind::failed << false << true << 0;
        QTest::newRow("tool changed after a failure") << "failed"
                                                      << "toolChanged" << Kind::failed << false << true << 0;
        // Both hooks end a running check: the state goes idle, one change is announced and the
        // child is killed.
        QTest::newRow("stop asked while checking") << "checking"
                                                   << "stopRequested" << Kind::idle << false << false << 1;
        QTest::newRow("exit while checking") << "checking"
                                             << "exited" << Kind::idle << false << false << 1;
        // A stop request keeps the grace. An actual stop or exit ends it and announces the change.
        QTest::newRow("stop asked while ready") << "ready"
                                                << "stopRequested" << Kind::idle << true << false << 0;
        QTest::newRow("stopping while ready") << "ready"
                                              << "stopping" << Kind::idle << false << false << 1;
        QTest::newRow("exit while ready") << "ready"
                                          << "exited" << Kind::idle << false << false << 1;
    }
    void hooks()
    {
        QFETCH(QString, state);
        QFETCH(QString, hook);
        QFETCH(Kind, kind);
        QFETCH(bool, grace);
        QFETCH(bool, dueNow);
        QFETCH(int, announced);
        qint64 child = 0;
        if (state == QLatin1String("failed")) {
            failedCheck();
        } else if (state == QLatin1String("checking")) {
            // The status child never ends, so the check stays running until a hook ends it.
            scenario({{QStringLiteral("status"), object("{\"never\": true}")}});
            m_claude->prepareClaudeAutomatically();
            QTRY_COMPARE_WITH_TIMEOUT(commands().size(), 1, kChildLimitMs);
            // Kept so the end of the test can confirm the hook killed the running child.
            child = loggedRuns().at(0).value(QStringLiteral("pid")).toInteger();
        } else {
            readyAfterUpgrade();
        }
        const Clock::Instant before = m_claude->check().next;
        // Moves 1 s on so "due now" differs from the old due time, e.g. after a failure at t0 the
        // old value is t0+2 s and due now means t0+1 s.
        m_fixture->clock.advance(1s);
        const int announcedBefore = m_host->changesAnnounced;
        StatusMonitor::Reaction reaction;
        if (hook == QLatin1String("checkDue")) {
            reaction.claudeCheckDue = true;
            m_claude->statusChanged(reaction);
        } else if (hook == QLatin1String("failureCleared")) {
            reaction.claudeFailureCleared = true;
            m_claude->statusChanged(reaction);
        } else if (hook == QLatin1String("launched")) {
            m_claude->serviceLaunched();
        } else if (hook == QLatin1String("toolChanged")) {
            m_claude->toolChanged();
        } else if (hook == QLatin1String("stopRequested")) {
            m_claude->stopRequested();
        } else if (hook == QLatin1String("stopping")) {
            m_claude->serviceStopping();
        } else {
            m_claude->serviceExited();
        }
        QCOMPARE(m_claude->claudeSetup().kind(), kind);
        QVERIFY(!m_claude->hasClaudeSetupTask());
        QCOMPARE(m_claude->claudeLocallyReadyUntil().has_value(), grace);
        if (dueNow) {
            QCOMPARE(m_claude->check().next, m_fixture->clock.now());
            // A default-constructed back-off means the next failure waits 2 s again.
            QCOMPARE(m_claude->check().backoff, AgentRecoveryBackoff()); // the failures forgotten
        } else {
            QCOMPARE(m_claude->check().next, before);
        }
        QCOMPARE(m_host->changesAnnounced - announcedBefore, announced);
        // Only the checking state has a child; its hook must end that process too.
        if (child != 0)
            QTRY_VERIFY_WITH_TIMEOUT(processGone(child), kChildLimitMs);
    }

    // The local-ready grace ends once the status reports Claude Code ready, or after 35 s.
    void graceEnds_data()
    {
        // `seconds` is how far the clock moves after the upgrade; `ends` is whether the grace must
        // then be over.
        QTest::addColumn<QString>("reported"); // empty: no status
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("ends");
        // A status reporting ready ends the grace at once, even with no time passed.
        QTest::newRow("reported ready") << "ready" << 0 << true;
        QTest::newRow("reported otherwise") << "setup" << 34 << false;
        // Exactly 35 s counts as expired; 34 s does not.
        QTest::newRow("35 s passed") << QString() << 35 << true;
        QTest::newRow("not yet") << QString() << 34 << false;
    }
    void graceEnds()
    {
        QFETCH(QString, reported);
        QFETCH(int, seconds);
        QFETCH(bool, ends);
        readyAfterUpgrade();
        if (!reported.isEmpty())
            reportClaude(reported);
        m_fixture->clock.advance(std::chrono::seconds(seconds));
        // Opening is possible while the grace holds, or when the status itself reports ready.
        QCOMPARE(m_claude->canOpenClaude(), !ends || reported == QLatin1String("ready"));
        const int announced = m_host->changesAnnounced;
        // The grace is removed only by this call, and its end is announced once.
        m_claude->endClaudeGraceIfDue();
        QCOMPARE(!m_claude->claudeLocallyReadyUntil(), ends);
        QCOMPARE(m_host->changesAnnounced - announced, ends ? 1 : 0);
    }

    void recheck_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("checks");
        // With no service, one is started for the recheck. A paused service, or one that is
        // stopping, gets neither a start nor a check.
        QTest::newRow("running service") << true << false << false << true;
        QTest::newRow("no service: started for it") << false << false << false << true;
        QTest::newRow("paused") << false << true << false << false;
        QTest::newRow("stopping") << true << false << true << false;
    }
    void recheck()
    {
        QFETCH(bool, service);
        QFETCH(bool, paused);
        QFETCH(bool, stopping);
        QFETCH(bool, checks);
        // Leaves one logged status run and a back-off whose next failure would wait 4 s.
        failedCheck(); // due in 2 s, the next failure 4 s later
        m_host->service = service;
        m_host->paused = paused;
        m_host->stopping = stopping;
        m_claude->recheckClaude();
        // The service is started only when none runs and the row expects a check.
        QCOMPARE(m_host->starts, !service && checks ? 1 : 0);
        QCOMPARE(m_claude->hasClaudeSetupTask(), checks);
        QVERIFY(settled());
        // One run from failedCheck(), plus one if the recheck ran its own check.
        QCOMPARE(commands().size(), checks ? 2 : 1);
        // Due at once with the failures forgotten: the next failure waits 2 s again.
        QCOMPARE(untilNextCheck(), Duration(2s));
    }
};

// Runs the tests with a QCoreApplication and no GUI. Its event loop is needed for the child
// processes, timers and queued calls that settled() waits on.
QTEST_GUILESS_MAIN(ClaudeSupportTest)
#include "tst_claude_support.moc"
