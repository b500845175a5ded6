/*
 * Checks how the host controller saves its plugin connection settings (enabling, history, homes,
 * binary) and turns them into reload requests over the control pipe to a host service run under
 * Node.js and steered by a scenario file. init gives each test a fresh ControllerFixture and
 * exports the scenario path before any controller starts the service, and cleanup drops the
 * controller before the fixture. bound and online build a controller, with online also writing the
 * service's status file itself. poll advances the fixture's clock and runs events. Results are
 * read from the service log, the pipe's pending count and the configuration re-read from disk.
 */
#include "HostControllerFixture.h"
#include "HostControllerParts.h"

#include "platform/JsonWriter.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

// How long a wait for an event may take: generous, as the machine may be busy with other work.
constexpr int kWait = 30000;

// The DeepSeek connection settings of the host controller, against the stand-in host service.
class DeepSeekSettingsTest : public QObject {
    Q_OBJECT

private:
    // Owns the temporary directory, clock and data paths that the controller uses, so it must
    // outlive m_controller; cleanup resets them in that order.
    std::unique_ptr<ControllerFixture> m_fixture;
    std::unique_ptr<HostController> m_controller;
    QString m_scenario;

    // Expected from deepseekPluginProblem when the service answers a reload with false (see
    // failedReloadIsPublished).
    const QString kReloadFailed = QStringLiteral("无法重新加载 DeepSeek 本机设置。");

    void scenario(const QByteArray &json) { writeFile(m_scenario, json); }
    // Resolves paths inside the fixture's temporary directory, so the homes, links and tools made
    // by tests go away with it.
    QString path(const QString &relative) const { return m_fixture->directory.filePath(relative); }

    // Writes the bound configuration before make(), so the new controller reads it when built; it
    // replaces any controller made earlier in the same test.
    HostController &bound()
    {
        m_fixture->writeConfiguration(boundConfiguration());
        m_controller = m_fixture->make();
        m_controller->setAccountAccess(kAccount);
        return *m_controller;
    }

    // How many "reloadDeepSeek" requests the service has taken.
    int reloads() const
    {
        QFile file(m_fixture->data.log());
        // Counts exact log entries; a log that does not exist yet counts as zero, so waits can
        // begin before the service has written anything.
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("received \"reloadDeepSeek\"")) : 0;
    }

    // Every request sent so far has its answer, so the service has logged it.
    bool answered() const
    {
        // With no running service there is no pipe, and this reports false rather than true.
        const DesktopHostPipe *pipe = HostControllerParts::supervisor(*m_controller).pipe();
        return pipe && pipe->pendingCount() == 0;
    }

    void poll()
    {
        // Moves the fixture's clock forward instead of sleeping, then runs pending events so the
        // controller handles what that time made due, such as reading the status file.
        m_fixture->clock.advance(650ms);
        QCoreApplication::processEvents();
    }

    void writeStatus(const QByteArray &bytes)
    {
        // Written with mode 0600, the same private mode the service gives its own status file.
        AppData::writePrivate(bytes, m_fixture->data.status(), 0600);
    }

    // A running service whose status the test writes itself.
    HostController &online()
    {
        // An empty status list keeps the service from writing a status of its own, so the one
        // written below is the only state the controller sees.
        scenario("{\"status\": []}");
        HostController &controller = bound();
        controller.start();
        writeStatus("{\"state\": \"online\"}");
        poll();
        return controller;
    }

    HostConfiguration saved() const
    {
        // Reads the configuration back from disk, so checks show what was persisted, not only the
        // controller's in-memory copy.
        return HostConfiguration::decode(parseJsonObject(readFile(m_fixture->data.configuration())));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The service runs under Node.js: without an explicit binary, node must be on PATH or
        // every test would fail later and less clearly.
        if (qEnvironmentVariableIsEmpty("VELTRANO_NODE_BINARY"))
            QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty());
    }

    void init()
    {
        m_fixture = std::make_unique<ControllerFixture>();
        m_scenario = m_fixture->directory.filePath(QStringLiteral("scenario.json"));
        scenario("{}");
        // Exported before any controller exists, so the service launched later inherits the
        // scenario path from the environment.
        qputenv("VELTRANO_STANDIN_SCENARIO", m_scenario.toLocal8Bit());
    }

    void cleanup()
    {
        // The controller goes first because it still refers to the fixture's clock and files.
        m_controller.reset();
        m_fixture.reset();
    }

    // The start asks for a reload; it waits for the first status and is sent once.
    void reloadAskedBeforeTheFirstStatusIsSentAfterIt()
    {
        scenario("{\"status\": []}");
        HostController &controller = bound();
        controller.start();
        QVERIFY(controller.hasService());
        // Right after the start nothing is queued: the reload waits for a status.
        QCOMPARE(HostControllerParts::supervisor(controller).pipe()->pendingCount(), 0);
        poll();
        QCOMPARE(HostControllerParts::supervisor(controller).pipe()->pendingCount(), 0); // still no status

        // The first status, even "starting", releases the held reload; the wait sees exactly one
        // in the log.
        writeStatus("{\"state\": \"starting\"}");
        poll();
        QTRY_COMPARE_WITH_TIMEOUT(reloads(), 1, kWait);
        writeStatus("{\"state\": \"online\"}");
        poll();
        // The next request is the history's own reload: nothing was sent in between.
        controller.setDeepSeekHistory(true);
        QTRY_VERIFY_WITH_TIMEOUT(answered(), kWait);
        // Two in total: the start's reload plus the history's, so going online did not send a
        // second start reload.
        QCOMPARE(reloads(), 2);
        QVERIFY(!controller.deepseekPluginProblem());
        QVERIFY(saved().includeDeepSeekHistory);
    }

    void historyWithoutServiceSendsNothing()
    {
        // Without start there is no service: the setting is only saved, and no problem is raised
        // for the request it cannot send.
        HostController &controller = bound();
        controller.setDeepSeekHistory(true);
        QVERIFY(controller.configuration().includeDeepSeekHistory);
        QVERIFY(saved().includeDeepSeekHistory);
        QVERIFY(!controller.hasService());
        QVERIFY(!controller.deepseekPluginProblem());
    }

    void failedReloadIsPublished()
    {
        // The service answers every reloadDeepSeek with false, which the controller publishes as a
        // problem until it is cleared.
        scenario("{\"status\": [], \"commands\": {\"reloadDeepSeek\": {\"reply\": \"false\"}}}");
        HostController &controller = bound();
        controller.start();
        writeStatus("{\"state\": \"online\"}");
        poll();
        QTRY_COMPARE_WITH_TIMEOUT(controller.deepseekPluginProblem(), std::optional<QString>(kReloadFailed),
                                  kWait);
        controller.clearDeepSeekPluginMessages();
        QVERIFY(!controller.deepseekPluginProblem());
    }

    // A reload still unanswered when the service stops is no settings problem.
    void unansweredReloadAtAStopStaysQuiet()
    {
        // The service never answers, so the reload stays pending (one entry below) until the stop
        // ends the pipe.
        scenario("{\"status\": [], \"commands\": {\"reloadDeepSeek\": {\"reply\": \"never\"}}}");
        HostController &controller = bound();
        controller.start();
        writeStatus("{\"state\": \"online\"}");
        poll();
        QTRY_COMPARE_WITH_TIMEOUT(reloads(), 1, kWait);
        QCOMPARE(HostControllerParts::supervisor(controller).pipe()->pendingCount(), 1);
        controller.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.hasService(), kWait);
        QVERIFY(!controller.deepseekPluginProblem());
        QVERIFY(!controller.problem());
    }

    void switchingOffResetsAndReloadsWithoutRestart()
    {
        HostController &controller = online();
        QTRY_COMPARE_WITH_TIMEOUT(reloads(), 1, kWait);
        // Recorded to prove below that switching off does not restart the service.
        const qint64 pid = HostControllerParts::supervisor(controller).pid();

        // Switching off resets the connection preference, the preparation and retry state, and
        // saves the home list reduced to the default home.
        controller.setDeepSeekEnabled(false);
        QVERIFY(!controller.configuration().deepseekEnabled);
        QVERIFY(controller.configuration().deepSeekConnectionPreference ==
                DeepSeekConnectionPreference::disabled);
        QCOMPARE(saved().deepseekHomes, QStringList{HostConfiguration::defaultDeepSeekHome()});
        QCOMPARE(controller.deepSeekPreparation(), DeepSeekPreparation());
        QVERIFY(!controller.deepSeekRetrying());
        QVERIFY(!controller.deepSeekRetryProblem());
        QTRY_VERIFY_WITH_TIMEOUT(answered(), kWait);
        // Exactly one more reload, sent to the running service.
        QCOMPARE(reloads(), 2);
        QVERIFY(!controller.isStopping());
        QCOMPARE(HostControllerParts::supervisor(controller).pid(), pid);

        // Switching on again reloads too (the save and the setting's ending each ask).
        controller.setDeepSeekEnabled(true);
        QVERIFY(controller.configuration().deepseekEnabled);
        QTRY_VERIFY_WITH_TIMEOUT(answered(), kWait);
        QVERIFY(reloads() > 2);
    }

    void switchingOffThatCannotBeSavedKeepsTheState()
    {
        HostController &controller = online();
        // Truncated JSON makes the save fail; the controller must then leave memory, the file and
        // the service as they were.
        const QByteArray damaged = "{\"hostToken\": ";
        writeFile(m_fixture->data.configuration(), damaged);
        controller.setDeepSeekEnabled(false);
        QVERIFY(controller.deepseekPluginProblem());
        QVERIFY(controller.configuration().deepseekEnabled);
        QCOMPARE(readFile(m_fixture->data.configuration()), damaged);
        QVERIFY(controller.hasService());
        QVERIFY(!controller.isStopping());
    }

    void homes()
    {
        HostController &controller = bound();
        const QString real = path(QStringLiteral("real-home"));
        const QString link = path(QStringLiteral("linked-home"));
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(real, link));
        // Homes are stored canonicalized: adding the link with "/." appended yields this resolved
        // path.
        const QString resolved = QFileInfo(real).canonicalFilePath();
        const QString standard = HostConfiguration::defaultDeepSeekHome();

        // The last home is kept.
        controller.removeDeepSeekHome(standard);
        // Removing the only home leaves it in place.
        QCOMPARE(controller.configuration().approvedDeepSeekHomes(), QStringList{standard});

        controller.addDeepSeekHome(link + QStringLiteral("/."));
        QCOMPARE(controller.configuration().deepseekHomes, (QStringList{standard, resolved}));
        // The real directory resolves to the same path as the link, so it is not added twice.
        controller.addDeepSeekHome(real);
        QCOMPARE(controller.configuration().deepseekHomes, (QStringList{standard, resolved}));
        QCOMPARE(saved().deepseekHomes, (QStringList{standard, resolved}));

        // Removing a path that is not listed changes nothing.
        controller.removeDeepSeekHome(QStringLiteral("/not/approved"));
        QCOMPARE(controller.configuration().deepseekHomes, (QStringList{standard, resolved}));
        controller.removeDeepSeekHome(standard);
        QCOMPARE(controller.configuration().deepseekHomes, QStringList{resolved});
        // The resolved home is now the last one, so it stays.
        controller.removeDeepSeekHome(resolved);
        QCOMPARE(controller.configuration().deepseekHomes, QStringList{resolved});
        QVERIFY(!controller.deepseekPluginProblem());
    }

    // A home listed twice is still one home: removing it keeps the last approved home, never
    // leaving the default home approved in its place.
    void removingAHomeListedTwice_data()
    {
        QTest::addColumn<QStringList>("homes");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QStringList>("left");
        const QString a = QStringLiteral("/srv/a");
        const QString b = QStringLiteral("/srv/b");
        // With {a, a}, a is the only distinct home, so removing it keeps both entries rather than
        // falling back to the default home; with {a, b, a}, both copies of a go, leaving {b}.
        QTest::newRow("the last home, twice") << QStringList{a, a} << a << QStringList{a, a};
        QTest::newRow("twice beside another") << QStringList{a, b, a} << a << QStringList{b};
        QTest::newRow("the other one twice") << QStringList{a, b, b} << b << QStringList{a};
    }
    void removingAHomeListedTwice()
    {
        QFETCH(QStringList, homes);
        QFETCH(QString, removed);
        QFETCH(QStringList, left);
        // Built by hand instead of with bound(), because the listed homes must be in the
        // configuration before the controller is made.
        HostConfiguration configuration = boundConfiguration();
        configuration.deepseekEnabled = true;
        configuration.deepseekHomes = homes;
        m_fixture->writeConfiguration(configuration);
        m_controller = m_fixture->make();
        m_controller->setAccountAccess(kAccount);
        m_controller->removeDeepSeekHome(removed);
        // Checks both the controller's copy and the saved file.
        QCOMPARE(m_controller->configuration().approvedDeepSeekHomes(), left);
        QCOMPARE(saved().deepseekHomes, left);
        QVERIFY(!m_controller->deepseekPluginProblem());
    }

    void binary()
    {
        HostController &controller = bound();
        const QString tool = path(QStringLiteral("bin/dsh"));
        QDir().mkpath(QFileInfo(tool).path());
        writeFile(tool, "#!/bin/sh\n");
        // Owner read and execute only, enough to count as an executable binary.
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner);

        // A path to nothing is refused: the problem is set and no binary is stored.
        controller.setDeepSeekBinary(path(QStringLiteral("bin/missing")));
        QCOMPARE(controller.deepseekPluginProblem(),
                 std::optional<QString>(QStringLiteral("找不到指定的 DeepSeek Harness 可执行文件。")));
        QVERIFY(!controller.configuration().deepseekBin);

        // Setting an existing executable both stores it and clears the earlier problem.
        controller.setDeepSeekBinary(tool);
        QVERIFY(!controller.deepseekPluginProblem());
        QCOMPARE(controller.configuration().deepseekBin, std::optional<QString>(tool));

        // Clearing the binary removes it from memory and from the saved file.
        controller.setDeepSeekBinary(std::nullopt);
        QVERIFY(!controller.configuration().deepseekBin);
        QVERIFY(!saved().deepseekBin);
    }

    void desktopConnectedThroughALink()
    {
        HostController &controller = online();
        const QString real = path(QStringLiteral("desktop-home"));
        const QString link = path(QStringLiteral("desktop-link"));
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(real, link));
        // Without a connected-homes list in the status, no home counts as connected.
        QVERIFY(!controller.isDeepSeekDesktopConnected(link)); // no list in the status
        // The status names only the canonical real path; the query for the link below still
        // matches, so the link is resolved before comparing.
        writeStatus("{\"state\": \"online\", \"deepSeekConnectedDesktopHomes\": [\"" +
                    QFileInfo(real).canonicalFilePath().toUtf8() + "\"]}");
        poll();
        QVERIFY(controller.isDeepSeekDesktopConnected(link));
        QVERIFY(controller.isDeepSeekDesktopConnected(real));
        QVERIFY(!controller.isDeepSeekDesktopConnected(path(QStringLiteral("elsewhere"))));

        controller.setDeepSeekEnabled(false);
        // Once the setting is off, nothing counts as connected, although the last status still
        // lists the home.
        QVERIFY(!controller.isDeepSeekDesktopConnected(link));
    }
};

QTEST_GUILESS_MAIN(DeepSeekSettingsTest)
#include "DeepSeekSettingsTest.moc"
