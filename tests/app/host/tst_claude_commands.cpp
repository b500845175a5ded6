/*
 * Tests ClaudeCommandRunner against real Node.js children steered by a scenario file, and tests
 * ClaudeReadiness::decode directly on raw bytes. Before start() launches a run, each test writes
 * the scenario: a JSON object under "claude" that names a log path and gives one command's
 * behaviour. capture() stores the run's reply or failure text in a shared slot, and the test polls
 * that slot. The child appends one JSON line per run to the log, and runs() reads it back to check
 * the exact arguments and the child's pid. Deadlines use FakeClock, so the tests reach them by
 * advancing it rather than by waiting.
 */
#include "app/host/ClaudeCommandRunner.h"
#include "platform/Errors.h"
#include "shared/AppError.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <signal.h>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

// Registered as metatypes so that QTest data tables can hold these types as columns.
Q_DECLARE_METATYPE(ClaudeCommand)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Uses VELTRANO_NODE_BINARY when it is set and non-empty, otherwise the first "node" on PATH; an
// empty result fails initTestCase.
QString node()
{
    const QString configured = qEnvironmentVariable("VELTRANO_NODE_BINARY");
    return configured.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : configured;
}

// Signal 0 delivers nothing and only checks for the process; only ESRCH counts as gone, so a
// process that exists but refuses the signal (EPERM) still counts as alive.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// What a run ended with: the reply, or the text of its failure ("cancelled" for Cancelled).
using Outcome = std::variant<ClaudeReadiness, QString>;

// Stores one alternative in the shared slot: the reply, an AppError's message, "cancelled", or
// another std::exception's what(). The slot stays empty while the run is pending, which is what
// tests poll with has_value(). Exceptions of other types escape the coroutine.
QCoro::Task<void> capture(QCoro::Task<ClaudeReadiness> task, std::shared_ptr<std::optional<Outcome>> into)
{
    try {
        *into = co_await std::move(task);
    } catch (const AppError &error) {
        *into = error.message();
    } catch (const Cancelled &) {
        *into = QStringLiteral("cancelled");
    } catch (const std::exception &error) {
        *into = QString::fromUtf8(error.what());
    }
}

} // namespace

class ClaudeCommandsTest : public QObject {
    Q_OBJECT

private:
    // Holds config.json, scenario.json and claude.log for the whole test case.
    QTemporaryDir m_directory;
    // Every deadline the runner waits on sleeps on this clock; sleepers() counts the pending
    // waits.
    FakeClock m_clock;
    // Recreated in init so each test starts without an upgrade process; reset in cleanup, and
    // early in destroyedRunnerEndsItsChild to end a child.
    std::unique_ptr<ClaudeCommandRunner> m_runner;
    QString m_scenario;
    QString m_log;

    // Passes the system environment with VELTRANO_STANDIN_SCENARIO added, so the child reads the
    // scenario file. cannotLaunch replaces the node path with one that does not exist.
    ClaudeCommandRunner::Host host(const QString &nodePath = node()) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELTRANO_STANDIN_SCENARIO"), m_scenario);
        return {nodePath, bundlePath() + QStringLiteral("/Contents/Resources/host/main.mjs"),
                m_directory.filePath(QStringLiteral("config.json")), environment};
    }

    // `behaviour` is the scenario's object for `command`.
    void scenario(const QString &command, const QByteArray &behaviour)
    {
        // Lets Qt serialise {"log": path} so the path is escaped as JSON, then strips the outer
        // braces with mid(1, size - 2) and splices the member in beside the command's. For
        // example, a log at /t/claude.log and command status with "{}" give {"claude":
        // {"log":"/t/claude.log", "status": {}}}. The behaviour is inserted as given, so it must
        // already be valid JSON.
        const QByteArray log =
            QJsonDocument(QJsonObject{{QStringLiteral("log"), m_log}}).toJson(QJsonDocument::Compact);
        writeFile(m_scenario, "{\"claude\": {" + log.mid(1, log.size() - 2) + ", \"" + command.toUtf8() +
                                  "\": " + behaviour + "}}");
    }

    // The runs the stand-in logged so far.
    QList<QJsonObject> runs() const
    {
        // A missing log, meaning no run has started yet, yields an empty list instead of a
        // failure.
        QFile file(m_log);
        QList<QJsonObject> lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        // The empty piece after the final line feed is skipped; a line that is not an object
        // becomes an empty QJsonObject.
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                lines.append(QJsonDocument::fromJson(line).object());
        }
        return lines;
    }

    // Without `with`, host() is built at call time, so the scenario path must already be set. The
    // task goes into m_tasks, which keeps it alive until cleanup.
    std::shared_ptr<std::optional<Outcome>>
    start(ClaudeCommand command, std::optional<QString> project, std::stop_token token = {},
          std::optional<ClaudeCommandRunner::Host> with = std::nullopt)
    {
        auto outcome = std::make_shared<std::optional<Outcome>>();
        m_tasks.push_back(capture(
            m_runner->run(command, std::move(project), with.value_or(host()), std::move(token)), outcome));
        return outcome;
    }

    std::vector<QCoro::Task<void>> m_tasks;

private Q_SLOTS:
    // Every child-running test needs Node.js and the bundle's main.mjs, so the test case stops
    // here if either is missing. config.json is written once, as an empty object.
    void initTestCase()
    {
        QVERIFY(!node().isEmpty());
        QVERIFY(QFile::exists(bundlePath() + QStringLiteral("/Contents/Resources/host/main.mjs")));
        m_scenario = m_directory.filePath(QStringLiteral("scenario.json"));
        m_log = m_directory.filePath(QStringLiteral("claude.log"));
        writeFile(m_directory.filePath(QStringLiteral("config.json")), "{}\n");
    }

    // Removing the log means runs() counts only this test's runs.
    void init()
    {
        QFile::remove(m_log);
        writeFile(m_scenario, "{}");
        m_runner = std::make_unique<ClaudeCommandRunner>(m_clock);
    }

    void cleanup()
    {
        m_runner.reset();
        m_tasks.clear();
    }

    // For a row to be readable, the output must be exactly one JSON object with string status and
    // account. projectPlugin may be absent, null or a string, and extra keys and surrounding
    // whitespace are allowed. The last four rows are accepted by Qt's parser but are not strict
    // JSON, so decode must reject them.
    void decode_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("projectPlugin"); // "-" for none
        QTest::newRow("one object") << QByteArray("{\"status\":\"ready\",\"account\":\"signedIn\"}") << true
                                    << "-";
        QTest::newRow("line feed and spaces")
            << QByteArray("  {\"status\":\"x\",\"account\":\"y\"}\n") << true << "-";
        QTest::newRow("null plug-in")
            << QByteArray("{\"status\":\"ready\",\"account\":\"signedIn\",\"projectPlugin\":null}") << true
            << "-";
        QTest::newRow("plug-in")
            << QByteArray("{\"status\":\"ready\",\"account\":\"signedIn\",\"projectPlugin\":\"disabled\"}")
            << true << "disabled";
        QTest::newRow("extra keys") << QByteArray(
                                           "{\"status\":\"ready\",\"account\":\"signedIn\",\"more\":[1]}")
                                    << true << "-";
        QTest::newRow("empty") << QByteArray() << false << "-";
        QTest::newRow("two objects")
            << QByteArray("{\"status\":\"a\",\"account\":\"b\"}\n{\"status\":\"a\",\"account\":\"b\"}\n")
            << false << "-";
        QTest::newRow("text before") << QByteArray("hello {\"status\":\"a\",\"account\":\"b\"}") << false
                                     << "-";
        QTest::newRow("no account") << QByteArray("{\"status\":\"ready\"}") << false << "-";
        QTest::newRow("status a number")
            << QByteArray("{\"status\":1,\"account\":\"signedIn\"}") << false << "-";
        QTest::newRow("status null") << QByteArray("{\"status\":null,\"account\":\"signedIn\"}") << false
                                     << "-";
        QTest::newRow("plug-in a number")
            << QByteArray("{\"status\":\"ready\",\"account\":\"signedIn\",\"projectPlugin\":2}") << false
            << "-";
        QTest::newRow("keys by case")
            << QByteArray("{\"Status\":\"ready\",\"account\":\"signedIn\"}") << false << "-";
        QTest::newRow("an array") << QByteArray("[{\"status\":\"ready\",\"account\":\"signedIn\"}]") << false
                                  << "-";
        // Text that is not JSON, though Qt's own reader takes it.
        QTest::newRow("unknown escape")
            << QByteArray(R"({"status":"re\qady","account":"signedIn"})") << false << "-";
        QTest::newRow("raw control character") << QByteArray("{\"status\":\"re\x01"
                                                             "ady\",\"account\":\"signedIn\"}")
                                               << false << "-";
        QTest::newRow("number without integer part")
            << QByteArray(R"({"status":"ready","account":"signedIn","n":.5e1})") << false << "-";
        QTest::newRow("number ending in a point")
            << QByteArray(R"({"status":"ready","account":"signedIn","n":5.})") << false << "-";
    }
    void decode()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, readable);
        QFETCH(QString, projectPlugin);
        const auto readiness = ClaudeReadiness::decode(output);
        QCOMPARE(readiness.has_value(), readable);
        // "-" stands for no plug-in. A null projectPlugin, as in the "null plug-in" row, must also
        // come back as nullopt.
        if (readiness)
            QCOMPARE(readiness->projectPlugin,
                     projectPlugin == QLatin1String("-") ? std::nullopt : std::optional(projectPlugin));
    }

    // Replies and failures of real children under Node.js.
    void replies_data()
    {
        // Each row gives the behaviour object written for the command's key in the scenario. The
        // expected column holds either the rebuilt reply or the failure message shown to the user.
        QTest::addColumn<ClaudeCommand>("command");
        QTest::addColumn<std::optional<QString>>("project");
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<QString>("expected"); // the reply as compact JSON, or the failure's text
        const std::optional<QString> none;
        // The path contains a space and single quotes; the logged arguments then show whether it
        // reached the child unchanged, as a single argument.
        const std::optional<QString> folder = QStringLiteral("/srv/my 'project'");
        // Expected replies are compact with keys in alphabetical order, because that is how
        // QJsonObject serialises them.
        QTest::newRow("status") << ClaudeCommand::status << none << QByteArray("{}")
                                << "{\"account\":\"signedIn\",\"status\":\"ready\"}";
        QTest::newRow("status of a project")
            << ClaudeCommand::status << folder << QByteArray("{}")
            << "{\"account\":\"signedIn\",\"projectPlugin\":\"ready\",\"status\":\"ready\"}";
        QTest::newRow("no trailing line feed")
            << ClaudeCommand::setup << none
            << QByteArray("{\"raw\": \"{\\\"status\\\":\\\"ready\\\",\\\"account\\\":\\\"signedOut\\\"}\"}")
            << "{\"account\":\"signedOut\",\"status\":\"ready\"}";
        // The null plug-in and the extra key "more" are dropped, so only status and account
        // remain.
        QTest::newRow("null plug-in, extra keys")
            << ClaudeCommand::status << none
            << QByteArray("{\"reply\": "
                          "{\"status\":\"offline\",\"account\":\"x\",\"projectPlugin\":null,\"more\":1}}")
            << "{\"account\":\"x\",\"status\":\"offline\"}";
        QTest::newRow("empty output") << ClaudeCommand::status << none << QByteArray("{\"raw\": \"\"}")
                                      << "无法读取 Claude Code 的状态。请重试。";
        QTest::newRow("two objects")
            << ClaudeCommand::upgrade << none
            << QByteArray("{\"raw\": \"{\\\"status\\\":\\\"ready\\\",\\\"account\\\":\\\"signedIn\\\"}{}\"}")
            << "无法读取 Claude Code 的状态。请重试。";
        QTest::newRow("missing account")
            << ClaudeCommand::status << none << QByteArray("{\"reply\": {\"status\":\"ready\"}}")
            << "无法读取 Claude Code 的状态。请重试。";
        QTest::newRow("mistyped status")
            << ClaudeCommand::status << none
            << QByteArray("{\"reply\": {\"status\":true,\"account\":\"signedIn\"}}")
            << "无法读取 Claude Code 的状态。请重试。";
        QTest::newRow("exit 3") << ClaudeCommand::setup << none << QByteArray("{\"exitCode\": 3}")
                                << "无法启用 Claude Code（退出码 3）。请检查 Claude Code 命令后重试。";
        // SIGKILL is signal 9, and the failure text reports it as exit code 9.
        QTest::newRow("killed by SIGKILL")
            << ClaudeCommand::status << none << QByteArray("{\"signal\": \"SIGKILL\"}")
            << "无法检查 Claude Code（退出码 9）。请检查 Claude Code 命令后重试。";
    }
    void replies()
    {
        QFETCH(ClaudeCommand, command);
        QFETCH(std::optional<QString>, project);
        QFETCH(QByteArray, behaviour);
        QFETCH(QString, expected);
        // Maps the enum to its scenario key; any command other than status or setup counts as
        // upgrade.
        const QString name = command == ClaudeCommand::status  ? QStringLiteral("status")
                             : command == ClaudeCommand::setup ? QStringLiteral("setup")
                                                               : QStringLiteral("upgrade");
        scenario(name, behaviour);
        const auto outcome = start(command, project);
        // kChildLimitMs bounds the real time spent waiting for the Node.js child.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->has_value(), kChildLimitMs);
        // Rebuilds the reply in the same compact form the expected column uses, so a single string
        // comparison covers both success and failure rows.
        if (const auto *reply = std::get_if<ClaudeReadiness>(&**outcome)) {
            QJsonObject object{{QStringLiteral("status"), reply->status},
                               {QStringLiteral("account"), reply->account}};
            if (reply->projectPlugin)
                object.insert(QStringLiteral("projectPlugin"), *reply->projectPlugin);
            QCOMPARE(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)), expected);
        } else {
            QCOMPARE(std::get<QString>(**outcome), expected);
        }
        // The exact command line.
        const auto logged = runs();
        QCOMPARE(logged.size(), 1);
        // The logged arguments start at --config, followed by the config path and the command's
        // switch, then --claude-project and the path only when a project is given.
        QStringList arguments{QStringLiteral("--config"), m_directory.filePath(QStringLiteral("config.json")),
                              ClaudeCommandRunner::switchOf(command)};
        if (project)
            arguments << QStringLiteral("--claude-project") << *project;
        QCOMPARE(logged[0].value(QStringLiteral("arguments")).toVariant().toStringList(), arguments);
        // Once a run has finished, no upgrade process is held, even after an upgrade.
        QVERIFY(!m_runner->hasUpgradeProcess());
    }

    // A node binary that does not exist must end the run with the launch failure text rather than
    // leave it pending.
    void cannotLaunch()
    {
        const auto outcome = start(ClaudeCommand::status, std::nullopt, {},
                                   host(m_directory.filePath(QStringLiteral("no-node"))));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->has_value(), kChildLimitMs);
        QCOMPARE(std::get<QString>(**outcome), QStringLiteral("无法运行 Claude Code 检查命令。请重试。"));
    }

    // The deadline depends on the command: 20 s for a plain status, 35 s for a status with a
    // project, and 125 s for setup and upgrade.
    void deadlines_data()
    {
        QTest::addColumn<ClaudeCommand>("command");
        QTest::addColumn<bool>("withProject");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("status") << ClaudeCommand::status << false << 20 << "检查 Claude Code 超时。请重试。";
        QTest::newRow("status of a project")
            << ClaudeCommand::status << true << 35 << "检查 Claude Code 超时。请重试。";
        QTest::newRow("setup") << ClaudeCommand::setup << false << 125 << "启用 Claude Code 超时。请重试。";
        QTest::newRow("upgrade, ignoring SIGTERM")
            << ClaudeCommand::upgrade << false << 125 << "更新 Claude Code 超时。请重试。";
    }
    void deadlines()
    {
        QFETCH(ClaudeCommand, command);
        QFETCH(bool, withProject);
        QFETCH(int, seconds);
        QFETCH(QString, text);
        const QString name = command == ClaudeCommand::status  ? QStringLiteral("status")
                             : command == ClaudeCommand::setup ? QStringLiteral("setup")
                                                               : QStringLiteral("upgrade");
        // The child never answers and ignores SIGTERM, so only the deadline followed by the later
        // kill can end it.
        scenario(name, "{\"never\": true, \"ignoreSigterm\": true}");
        const auto outcome =
            start(command, withProject ? std::optional(QStringLiteral("/tmp")) : std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(runs().size(), 1, kChildLimitMs); // the child runs and waits on the clock
        // Waiting for one sleeper ensures the runner's deadline wait is registered on the fake
        // clock before the test advances it.
        QTRY_COMPARE_WITH_TIMEOUT(m_clock.sleepers(), 1, kChildLimitMs); // once it is seen to have started
        // Only an upgrade is held as the runner's upgrade process while it runs.
        QCOMPARE(m_runner->hasUpgradeProcess(), command == ClaudeCommand::upgrade);
        const qint64 pid = runs()[0].value(QStringLiteral("pid")).toInteger();
        // The clock first stops 1 ms short of the deadline, e.g. 19.999 s for status, and the run
        // must still be pending; processEvents first lets any due work run. The final 1 ms then
        // triggers the failure.
        m_clock.advance(std::chrono::seconds(seconds) - 1ms);
        QCoreApplication::processEvents();
        QVERIFY(!outcome->has_value());
        m_clock.advance(1ms);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->has_value(), kChildLimitMs);
        QCOMPARE(std::get<QString>(**outcome), text);
        QVERIFY(!m_runner->hasUpgradeProcess());
        // It ignores SIGTERM: the kill after the grace ends it.
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kChildLimitMs);
    }

    // Cancellation is observed synchronously: the outcome is set inside request_stop, and only the
    // child's exit is awaited afterwards.
    void cancellation()
    {
        scenario(QStringLiteral("upgrade"), "{\"never\": true}");
        std::stop_source stop;
        const auto outcome = start(ClaudeCommand::upgrade, std::nullopt, stop.get_token());
        QTRY_COMPARE_WITH_TIMEOUT(runs().size(), 1, kChildLimitMs);
        QVERIFY(m_runner->hasUpgradeProcess());
        const qint64 pid = runs()[0].value(QStringLiteral("pid")).toInteger();
        stop.request_stop();
        // No event loop runs between request_stop and this check.
        QVERIFY(outcome->has_value()); // at once, within the stop request
        QCOMPARE(std::get<QString>(**outcome), QStringLiteral("cancelled"));
        QVERIFY(!m_runner->hasUpgradeProcess());
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kChildLimitMs);
    }

    // terminateUpgrade must finish the run and end the child even though the child ignores
    // SIGTERM; the outcome's content is not checked.
    void quittingEndsTheUpgrade()
    {
        scenario(QStringLiteral("upgrade"), "{\"never\": true, \"ignoreSigterm\": true}");
        const auto outcome = start(ClaudeCommand::upgrade, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(runs().size(), 1, kChildLimitMs);
        const qint64 pid = runs()[0].value(QStringLiteral("pid")).toInteger();
        m_runner->terminateUpgrade();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->has_value(), kChildLimitMs);
        QVERIFY(!m_runner->hasUpgradeProcess());
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kChildLimitMs);
    }

    // After the stop request, destroying the runner must still end the running child.
    void destroyedRunnerEndsItsChild()
    {
        scenario(QStringLiteral("status"), "{\"never\": true}");
        std::stop_source stop;
        const auto outcome = start(ClaudeCommand::status, std::nullopt, stop.get_token());
        QTRY_COMPARE_WITH_TIMEOUT(runs().size(), 1, kChildLimitMs);
        const qint64 pid = runs()[0].value(QStringLiteral("pid")).toInteger();
        // The owner cancels its tasks before the runner goes, as the controller does.
        stop.request_stop();
        m_runner.reset();
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kChildLimitMs);
    }

    // A token that is already stopped must fail the run with "cancelled" before any child starts.
    void cancelledBeforeStartRunsNothing()
    {
        std::stop_source stop;
        stop.request_stop();
        const auto outcome = start(ClaudeCommand::upgrade, std::nullopt, stop.get_token());
        // Decided before anything was started, without the event loop.
        QVERIFY(outcome->has_value());
        QCOMPARE(std::get<QString>(**outcome), QStringLiteral("cancelled"));
        QVERIFY(!m_runner->hasUpgradeProcess());
        // The missing log shows that no child ever ran.
        QVERIFY(!QFile::exists(m_log));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, so the event loop and timers are available
// without a GUI.
QTEST_GUILESS_MAIN(ClaudeCommandsTest)
#include "tst_claude_commands.moc"
