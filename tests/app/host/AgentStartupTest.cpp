/*
 * Drives the agent start-up watch, the refresh after activation or wake, and optional agent checks
 * through a real HostController, whose service takes its replies from the scenario file named in
 * VELTRANO_STANDIN_SCENARIO and whose status the tests write straight into the data directory.
 * Each test gets a fresh fixture in init, with PATH narrowed to a bin folder inside it, so an
 * agent counts as installed only after installAgent puts one there; cleanup restores the PATH
 * saved once in initTestCase. Time moves only on the fixture's clock, so a step is an advance
 * followed by an event-loop turn that lets the due polls and watch timers run.
 */
#include "HostControllerFixture.h"
#include "HostControllerParts.h"

#include "app/updates/core/MacUpdateController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

// The agent start-up watch and the refresh after activation or wake, against the stand-in host
// service, with the agents found (or not) on a search path of the test's own.
class AgentStartupTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ControllerFixture> m_fixture;
    std::unique_ptr<HostController> m_controller;
    // Path of the scenario JSON; init writes an empty status list to it and some tests rewrite it
    // to add command replies.
    QString m_scenario;
    // The PATH this process started with, saved once because init replaces it for every test.
    QByteArray m_path;

    // Resolves a name inside the fixture's temporary directory, so every file a test makes is
    // removed with the fixture.
    QString path(const QString &relative) const { return m_fixture->directory.filePath(relative); }

    // A `dsh` on the search path: one agent is installed.
    void installAgent()
    {
        // The script only needs a shebang; it is found by the PATH search, not run, by the tests
        // here.
        const QString tool = path(QStringLiteral("bin/dsh"));
        QDir().mkpath(QFileInfo(tool).path());
        writeFile(tool, "#!/bin/sh\n");
        // Owner read and execute bits are enough for a PATH lookup to treat the file as an
        // executable.
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner);
    }

    // The configuration is written before make() because the controller reads it on construction;
    // the flag chooses automatic or disabled connection for the agent whose homes point into the
    // test directory. Any earlier controller is replaced.
    HostController &bound(bool deepseek = false)
    {
        HostConfiguration configuration = boundConfiguration();
        configuration.setDeepSeekConnection(deepseek ? DeepSeekConnectionPreference::automatic
                                                     : DeepSeekConnectionPreference::disabled);
        configuration.deepseekHomes = QStringList{path(QStringLiteral("home"))};
        m_fixture->writeConfiguration(configuration);
        m_controller = m_fixture->make();
        m_controller->setAccountAccess(kAccount);
        return *m_controller;
    }

    void writeStatus(const QByteArray &bytes)
    {
        // Written private (0600) as the status file the controller polls.
        AppData::writePrivate(bytes, m_fixture->data.status(), 0600);
    }

    // One status read and one watch cycle.
    void cycle()
    {
        // The clock moves first, so the one event-loop turn after it finds both the status read
        // and the watch cycle due.
        m_fixture->clock.advance(650ms);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase() { m_path = qgetenv("PATH"); }

    void init()
    {
        m_fixture = std::make_unique<ControllerFixture>();
        m_scenario = path(QStringLiteral("scenario.json"));
        // An empty status list, so the service answers nothing until a test writes a status
        // itself.
        writeFile(m_scenario, "{\"status\": []}");
        qputenv("VELTRANO_STANDIN_SCENARIO", m_scenario.toLocal8Bit());
        // Only the test's bin folder and the system folders: with no installAgent call, no agent
        // is found at all.
        qputenv("PATH", QFile::encodeName(path(QStringLiteral("bin"))) + ":/usr/bin:/bin");
        // A folder that is never created, so no installed applications are found either.
        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(path(QStringLiteral("no-apps"))));
    }

    void cleanup()
    {
        m_controller.reset();
        m_fixture.reset();
        qputenv("PATH", m_path);
    }

    // Before the account is there only the window's request is noted; the start runs the pass.
    void beginBeforeSignInOnlyNotes()
    {
        // No configuration and no account access, so there is nothing to start the service with
        // yet.
        m_controller = m_fixture->make();
        m_controller->beginAgentStartup();
        QVERIFY(m_controller->agentStartupOpened());
        QVERIFY(!m_controller->hasService());
        // The request stays noted, so the watch counts as checking though no service runs.
        QVERIFY(m_controller->agentStartupChecking());
    }

    void beginStartsTheServiceOnce()
    {
        installAgent();
        HostController &controller = bound();
        controller.beginAgentStartup();
        QVERIFY(!controller.hasService()); // decided on the controller's next pass
        QCoreApplication::processEvents();
        QVERIFY(controller.hasService());
        // The supervisor's pid is kept so the second begin can be shown to reuse the same process
        // rather than start another.
        const qint64 pid = HostControllerParts::supervisor(controller).pid();
        controller.beginAgentStartup();
        QCoreApplication::processEvents();
        QCOMPARE(HostControllerParts::supervisor(controller).pid(), pid);
        QVERIFY(controller.agentStartupChecking());
    }

    // No installAgent here, so the search path holds no agent and the watch has nothing to wait
    // for.
    void noAgentEndsInTheFirstCycle()
    {
        HostController &controller = bound();
        controller.start();
        QVERIFY(controller.hasService());
        QCoreApplication::processEvents(); // the pass that follows the start
        QVERIFY(!controller.agentStartupChecking());
    }

    // A status without an agent list keeps the watch waiting; an empty list does not.
    void absentAgentListKeepsWaiting()
    {
        installAgent();
        HostController &controller = bound();
        controller.start();
        // An online state with no "agents" key at all.
        writeStatus("{\"state\": \"online\"}");
        // Four cycles, 2.6 seconds of clock time: long enough for the status to be read, as the
        // next check shows.
        for (int i = 0; i < 4; ++i)
            cycle();
        QVERIFY(controller.status());
        QVERIFY(controller.agentStartupChecking());
        // An empty list counts as settled: none of the agents is still coming up.
        writeStatus("{\"state\": \"online\", \"agents\": []}");
        cycle();
        cycle();
        QVERIFY(!controller.agentStartupChecking());
    }

    void watchEndsAtItsDeadline()
    {
        installAgent();
        HostController &controller = bound();
        controller.start();
        const auto started = m_fixture->clock.now();
        // Steps of 500 ms until the elapsed time reaches one second short of the limit, so the
        // watch is checked just before its deadline.
        while (m_fixture->clock.now() - started < HostController::kAgentStartupLimit - 1s) {
            m_fixture->clock.advance(500ms);
            QCoreApplication::processEvents();
        }
        QVERIFY(controller.agentStartupChecking());
        // No event-loop turn follows these 1.5 seconds, so the watch must end on the clock reading
        // alone.
        m_fixture->clock.advance(1s);
        m_fixture->clock.advance(500ms);
        QVERIFY(!controller.agentStartupChecking());
    }

    // An update that the installed build must take ends the watch, though the agents still settle.
    void requiredUpdateEndsTheWatch()
    {
        installAgent();
        // The build number of the bundle under test; the release below is one above it.
        const auto installed = MacUpdateController::installedBuild(Bundle(bundlePath()));
        QVERIFY(installed);
        // The release known from an earlier check, as the update controller keeps it.
        const QJsonObject release{
            {QStringLiteral("versionCode"), *installed + 1},
            {QStringLiteral("versionName"), QStringLiteral("9.0")},
            {QStringLiteral("size"), 100},
            {QStringLiteral("sha256"), QString(64, QLatin1Char('a'))},
            {QStringLiteral("downloadUrl"),
             QStringLiteral("/veltrano/updates/macos/files/%1/Veltrano-macos-9.0.zip").arg(*installed + 1)},
            {QStringLiteral("minimumSupportedVersionCode"), *installed + 1},
        };
        // Stored under the key the update controller reads for the relay URL; its minimum
        // supported build exceeds the installed one, which makes the update required.
        m_fixture->defaults->setData(QStringLiteral("Veltrano.update.macos.") +
                                         HostConfiguration::accountRelayURL(),
                                     QJsonDocument(release).toJson(QJsonDocument::Compact));
        HostController &controller = bound();
        QVERIFY(controller.updater().isRequired());
        controller.start();
        QVERIFY(controller.hasService());
        QCoreApplication::processEvents(); // the pass that follows the start
        // No status has been read, so the agents have not settled, yet the required update ends
        // the watch anyway.
        QVERIFY(!controller.status());     // still settling
        QVERIFY(!controller.agentStartupChecking());
    }

    void pauseEndsTheWatch()
    {
        installAgent();
        HostController &controller = bound();
        controller.start();
        cycle();
        QVERIFY(controller.agentStartupChecking());
        controller.pauseConnection();
        cycle();
        QVERIFY(!controller.agentStartupChecking());
    }

    // At a signed-in start the registration's new host token restarts the service: the watch
    // waits through the restart and ends once the agents have settled on the new service.
    void restartKeepsTheWatch()
    {
        installAgent();
        HostController &controller = bound();
        controller.start();
        cycle();
        QVERIFY(controller.agentStartupChecking());
        // The pid before the restart, so the wait below can tell the new supervisor process from
        // the old one.
        const qint64 first = HostControllerParts::supervisor(controller).pid();
        controller.activateAccountDevice(kAccount, *boundConfiguration().hostId,
                                         QStringLiteral("host-token-2"));
        QVERIFY(controller.isRestarting());
        cycle();
        QVERIFY(controller.agentStartupChecking());
        // A real process restart runs in real time, so this waits up to 60 seconds for a new pid
        // with the restart finished.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return controller.hasService() && !controller.isRestarting() &&
                       HostControllerParts::supervisor(controller).pid() != first;
            },
            60000));
        cycle();
        QVERIFY(controller.agentStartupChecking());
        writeStatus("{\"state\": \"online\", \"agents\": []}");
        cycle();
        cycle();
        QVERIFY(!controller.agentStartupChecking());
    }

    // Two wakes within the throttle make one refresh (seen as one DeepSeek pass each).
    void wakesAreThrottled()
    {
        // Automatic connection, so every refresh that is not throttled starts a preparation pass.
        HostController &controller = bound(true);
        controller.start();
        writeStatus("{\"state\": \"online\", \"agents\": []}");
        cycle();
        const auto &runner = HostControllerParts::deepSeekPreparationRunner(controller);
        // Waits for the pass after the start to finish, so later counts start from an idle runner.
        QTRY_VERIFY_WITH_TIMEOUT(!runner.isRunning(), kChildLimitMs);
        const int passes = runner.passesStarted();
        controller.refreshAfterActivationOrWake();
        QTRY_VERIFY_WITH_TIMEOUT(runner.passesStarted() == passes + 1 && !runner.isRunning(), kChildLimitMs);
        // Still inside the throttle, so this refresh must start no pass.
        m_fixture->clock.advance(HostController::kAgentRefreshThrottle - 1s);
        controller.refreshAfterActivationOrWake();
        QCoreApplication::processEvents();
        QCOMPARE(runner.passesStarted(), passes + 1);
        QVERIFY(!runner.isRunning());
        // The full interval has now passed since the counted refresh, so the next one starts a
        // second pass.
        m_fixture->clock.advance(1s);
        controller.refreshAfterActivationOrWake();
        QTRY_COMPARE_WITH_TIMEOUT(runner.passesStarted(), passes + 2, kChildLimitMs);
    }

    void optionalCheck_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("fails");
        QTest::newRow("ok") << QByteArray("ok") << false;
        QTest::newRow("false") << QByteArray("false") << true;
        // "never" is a reply the scenario never answers, so the check can end only when its clock
        // deadline passes.
        QTest::newRow("no answer") << QByteArray("never") << true;
    }

    // Without a service the check starts it; one open request per agent; a failure names it.
    void optionalCheck()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, fails);
        // Both optional checks are answered by the scenario with the given reply after 50 ms.
        writeFile(m_scenario, "{\"status\": [], \"commands\": {\"checkOptionalAgent\": {\"reply\": \"" +
                                  reply + "\", \"delayMs\": 50}}}");
        HostController &controller = bound();
        // No start call: the check itself must start the service.
        controller.checkOptionalAgent(AutomaticAgent::workbuddy);
        QVERIFY(controller.hasService());
        QVERIFY(controller.isChecking(AutomaticAgent::workbuddy));
        // One request waits on the supervisor's pipe; a second check for the same agent must not
        // add another.
        QCOMPARE(HostControllerParts::supervisor(controller).pipe()->pendingCount(), 1);
        controller.checkOptionalAgent(AutomaticAgent::workbuddy); // already open
        QCOMPARE(HostControllerParts::supervisor(controller).pipe()->pendingCount(), 1);
        controller.checkOptionalAgent(AutomaticAgent::antigravity);
        QCOMPARE(HostControllerParts::supervisor(controller).pipe()->pendingCount(), 2);
        writeStatus("{\"state\": \"online\", \"agents\": []}");
        if (reply == "never") {
            // Some log output shows the service is up before the clock jumps 30 seconds past the
            // unanswered requests.
            QTRY_VERIFY_WITH_TIMEOUT(QFile(m_fixture->data.log()).size() > 0, kChildLimitMs);
            m_fixture->clock.advance(30s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isChecking(AutomaticAgent::workbuddy), kChildLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isChecking(AutomaticAgent::antigravity), kChildLimitMs);
        if (fails) {
            QVERIFY(controller.problem());
            // Both checks fail, and the problem kept can name either of the two agents.
            QVERIFY(controller.problem() == QStringLiteral("未能重新检查 WorkBuddy，请稍后重试。") ||
                    controller.problem() == QStringLiteral("未能重新检查 Antigravity，请稍后重试。"));
        } else {
            QVERIFY(!controller.problem());
            QVERIFY(controller.status()); // read at once, without a status poll
        }
    }

    void optionalCheckWhilePausedSendsNothing()
    {
        HostController &controller = bound();
        controller.start();
        controller.pauseConnection();
        // The pause stops the service asynchronously, so this waits until it is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.hasService(), kChildLimitMs);
        controller.checkOptionalAgent(AutomaticAgent::antigravity);
        QVERIFY(!controller.hasService());
        QVERIFY(!controller.isChecking(AutomaticAgent::antigravity));
        QVERIFY(!controller.problem());
    }
};

QTEST_GUILESS_MAIN(AgentStartupTest)
#include "AgentStartupTest.moc"
