// The host controller switching the Codex hand-off on and off over a fake agent registration and
// a fake agent executable, and the Codex desktop hand-off over simulated desktop processes beside
// the stand-in host service.
#include "app/host/HostController.h"

#include "platform/UserDefaults.h"
#include "shared/CodexDesktopInstallation.h"
#include "support/FakeApplicationServices.h"
#include "support/FakeClock.h"
#include "support/FakeLoginAgentService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;
using namespace std::chrono_literals;
using Status = LoginAgentService::Status;
using State = CodexLoginState::State;
using Kind = CodexDesktopHandoff::Kind;
using OptionalState = std::optional<State>;
Q_DECLARE_METATYPE(OptionalState)
Q_DECLARE_METATYPE(veltrano::LoginAgentService::Status)
Q_DECLARE_METATYPE(veltrano::CodexDesktopHandoff::Kind)

namespace {

const QString kAccount = QStringLiteral("acct-1");
const QList<QByteArray> kVariables = {"HOME",
                                      "PATH",
                                      "CODEX_HOME",
                                      "VELTRANO_STANDIN_SCENARIO",
                                      "VELTRANO_TEST_HELPER_LOG",
                                      "VELTRANO_TEST_HELPER_STATE",
                                      "VELTRANO_TEST_HELPER_SESSION",
                                      "VELTRANO_TEST_HELPER_EXIT"};

QString currentSession()
{
    return QString::fromLatin1(test::readFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed()) +
           QStringLiteral(":c2");
}

void writeExecutable(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    test::writeFile(path, text);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

HostConfiguration boundConfiguration(bool localRuntime)
{
    HostConfiguration configuration;
    configuration.relayUrl = HostConfiguration::accountRelayURL();
    configuration.accountRelayUrl = HostConfiguration::accountRelayURL();
    configuration.hostId = QStringLiteral("6f1c2b1e-9d1a-4c55-8d0e-0a4f6e1b2c3d");
    configuration.hostKey = QStringLiteral("host-key");
    configuration.hostToken = QStringLiteral("host-token");
    configuration.accountId = kAccount;
    configuration.codexLocalRuntime = localRuntime;
    return configuration;
}

// A home folder holding the default data directory, an installed Veltrano bundle that allows the
// desktop hand-off (its host scripts the build's, its login agent a script the test steers), a
// fake loginctl of graphical session "c2", and a simulated Codex desktop application.
struct Handoff {
    QTemporaryDir root;
    QString home = root.filePath(QStringLiteral("home"));
    QString bundle = root.filePath(QStringLiteral("Veltrano.app"));
    QString helperLog = root.filePath(QStringLiteral("helper.log"));
    QString scenario = root.filePath(QStringLiteral("scenario.json"));
    QString codex = root.filePath(QStringLiteral("tools/codex")); // not on PATH
    test::FakeClock clock;
    std::unique_ptr<UserDefaults> defaults;
    std::optional<AppData> data;
    test::FakeLoginAgentService *service = nullptr;

    QString codexBundle = root.filePath(QStringLiteral("Codex.app"));
    QString codexExecutable = codexBundle + QStringLiteral("/Contents/MacOS/Codex");
    QString socket = home + QStringLiteral("/.codex/app-server-control/app-server-control.sock");
    QString endpoint = *CodexLoginState::endpoint(socket, home + QStringLiteral("/.codex"));
    test::FakeProcessInspection processes;
    test::FakeApplicationRegistry registry;
    test::FakeCodeSignature signature;
    test::FakeWorkspace workspace{processes};

    std::unique_ptr<HostController> controller;

    Handoff()
    {
        qputenv("HOME", QFile::encodeName(home));
        const QString bin = root.filePath(QStringLiteral("bin"));
        writeExecutable(
            bin + QStringLiteral("/loginctl"),
            "#!/bin/sh\ncase \"$1\" in\n show-user) echo c2;;\n show-session) echo x11;;\nesac\n");
        qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
        writeExecutable(codex, "#!/bin/sh\n");
        qputenv("VELTRANO_TEST_HELPER_LOG", QFile::encodeName(helperLog));
        qputenv("VELTRANO_TEST_HELPER_SESSION", currentSession().toUtf8());
        qputenv("VELTRANO_STANDIN_SCENARIO", QFile::encodeName(scenario));
        test::writeFile(scenario, "{}");

        test::writeInfoPlist(bundle,
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.veltrano.macos")},
                              {QStringLiteral("CFBundleExecutable"), QStringLiteral("Veltrano")},
                              {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")},
                              {QStringLiteral("CFBundleVersion"), QStringLiteral("1")}},
                             "<key>VeltranoCodexDesktopHandoffEnabled</key><true/>");
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
        QFile::link(test::bundlePath() + QStringLiteral("/Contents/Resources/host"),
                    bundle + QStringLiteral("/Contents/Resources/host"));
        writeExecutable(
            bundle + QStringLiteral("/Contents/MacOS/VeltranoCodexLogin"),
            "#!/bin/sh\n"
            "echo run >> \"$VELTRANO_TEST_HELPER_LOG\"\n"
            "if [ -n \"$VELTRANO_TEST_HELPER_STATE\" ]; then\n"
            "  printf '{\"session\":\"%s\",\"state\":\"%s\"}' \"$VELTRANO_TEST_HELPER_SESSION\" "
            "\"$VELTRANO_TEST_HELPER_STATE\" > \"$HOME/.local/share/Veltrano/codex-login-status.json\"\n"
            "fi\n"
            "exit \"${VELTRANO_TEST_HELPER_EXIT:-0}\"\n");

        QDir().mkpath(codexBundle + QStringLiteral("/Contents/MacOS"));
        test::writeInfoPlist(codexBundle,
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.openai.codex")},
                              {QStringLiteral("CFBundleExecutable"), QStringLiteral("Codex")},
                              {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("26.1201.41126")},
                              {QStringLiteral("CFBundleVersion"), QStringLiteral("33981")}});
        writeExecutable(codexExecutable, "#!/bin/sh\n");
        registry.path = codexBundle;

        defaults = std::make_unique<UserDefaults>(root.filePath(QStringLiteral("defaults.json")));
        data.emplace(AppData::defaultDirectory());
        data->prepare();
    }

    void writeConfiguration(const HostConfiguration &configuration)
    {
        test::writeFile(data->configuration(), QJsonDocument(configuration.encode()).toJson());
    }

    void writeResult(State state)
    {
        test::writeFile(data->codexLoginStatus(), "{\"session\":\"" + currentSession().toUtf8() +
                                                      "\",\"state\":\"" +
                                                      CodexLoginState::toString(state).toUtf8() + "\"}");
    }

    int helperRuns() const
    {
        return QFile::exists(helperLog) ? int(test::readFile(helperLog).count("run\n")) : 0;
    }

    // An instance of the simulated desktop application, started with or without the endpoint.
    test::FakeProcess instance(bool configured, bool connected) const
    {
        test::FakeProcess process;
        process.uid = processes.caller;
        process.executable = QFileInfo(codexExecutable).canonicalFilePath();
        process.startup.arguments = {QFile::encodeName(process.executable)};
        process.startup.environment = {"HOME=" + QFile::encodeName(home), "PATH=/usr/bin"};
        if (configured)
            process.startup.environment.append("CODEX_APP_SERVER_WS_URL=" + endpoint.toUtf8());
        if (connected)
            process.socketPeers = {socket.toUtf8()};
        return process;
    }

    HostController &make(const HostConfiguration &configuration, Status status)
    {
        writeConfiguration(configuration);
        controller = std::make_unique<HostController>(*data, Bundle(bundle), *defaults, clock);
        auto fake = std::make_unique<test::FakeLoginAgentService>();
        fake->current = status;
        service = fake.get();
        controller->setCodexLoginService(std::move(fake));
        CodexDesktopServices services;
        services.registry = &registry;
        services.processes = &processes;
        services.signature = &signature;
        services.workspace = &workspace;
        services.clock = &clock;
        services.home = home;
        services.launchEndpoint = [endpoint =
                                       endpoint](std::stop_token) -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> value = endpoint;
            co_return value;
        };
        controller->setCodexDesktopServices(std::move(services));
        controller->setAccountAccess(kAccount);
        return *controller;
    }

    // Takes a recorded outcome of this session once the session is known (looked up in the
    // background), so that what follows cannot pass by being early.
    bool knowsSession(State state)
    {
        writeResult(state);
        return QTest::qWaitFor([&] {
            controller->refreshCodexLoginSetup();
            return controller->codexLoginState() == state;
        });
    }

    // One status monitor pass on the fake clock.
    void poll()
    {
        clock.advance(650ms);
        QCoreApplication::processEvents();
    }

    // Passes until the desktop hand-off is due again and has been refreshed.
    void refreshDesktop()
    {
        for (int i = 0; i < 4; ++i)
            poll();
    }
};

} // namespace

class TestHostCodexHandoff : public QObject {
    Q_OBJECT

private:
    QList<std::optional<QByteArray>> m_saved;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VELTRANO_NODE_BINARY"))
            QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty());
    }

    void init()
    {
        m_saved.clear();
        for (const QByteArray &name : kVariables)
            m_saved.append(qEnvironmentVariableIsSet(name.constData())
                               ? std::optional(qgetenv(name.constData()))
                               : std::nullopt);
    }

    void cleanup()
    {
        for (qsizetype i = 0; i < kVariables.size(); ++i) {
            if (m_saved[i])
                qputenv(kVariables[i].constData(), *m_saved[i]);
            else
                qunsetenv(kVariables[i].constData());
        }
    }

    void switching_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<Status>("status");
        QTest::addColumn<Status>("afterRegister");
        QTest::addColumn<bool>("registerFails");
        QTest::addColumn<bool>("ownershipLeft");
        QTest::addColumn<int>("helperExit");
        QTest::addColumn<int>("registrations");
        QTest::addColumn<int>("unregistrations");
        QTest::addColumn<int>("runs");
        QTest::addColumn<OptionalState>("state");
        QTest::addColumn<bool>("approvalNeeded");
        QTest::addColumn<QString>("problem");
        const OptionalState before(State::conflict); // what the first record of this session said
        const OptionalState prepared(State::prepared);
        QTest::newRow("enable: registers, no direct run")
            << true << Status::notRegistered << Status::enabled << false << false << 0 << 1 << 0 << 0
            << before << false << QString();
        QTest::newRow("enable: a missing agent is registered")
            << true << Status::notFound << Status::enabled << false << false << 0 << 1 << 0 << 0 << before
            << false << QString();
        QTest::newRow("enable: registered, awaits approval")
            << true << Status::notRegistered << Status::requiresApproval << false << false << 0 << 1 << 0 << 0
            << before << true << QString();
        QTest::newRow("enable: already enabled, runs once")
            << true << Status::enabled << Status::enabled << false << false << 0 << 0 << 0 << 1 << prepared
            << false << QString();
        QTest::newRow("enable: a failed direct run")
            << true << Status::enabled << Status::enabled << false << false << 3 << 0 << 0 << 1
            << OptionalState(State::unavailable) << false << QString();
        QTest::newRow("enable: registration fails")
            << true << Status::notRegistered << Status::notRegistered << true << false << 0 << 1 << 0 << 0
            << before << false << QStringLiteral("无法注册 Codex 登录助手。请检查 Veltrano 安装。");
        QTest::newRow("enable: registration fails awaiting approval")
            << true << Status::notRegistered << Status::requiresApproval << true << false << 0 << 1 << 0 << 0
            << before << true << QString();
        QTest::newRow("disable: cleanup run, then unregistered")
            << false << Status::enabled << Status::enabled << false << false << 0 << 0 << 1 << 1
            << OptionalState() << false << QString();
        QTest::newRow("disable: cleanup run fails, stays registered")
            << false << Status::enabled << Status::enabled << false << false << 1 << 0 << 0 << 1 << before
            << false << QStringLiteral("无法清理 Codex 登录环境。");
        QTest::newRow("disable: not registered, owner file left")
            << false << Status::notRegistered << Status::enabled << false << true << 0 << 0 << 0 << 1
            << OptionalState() << false << QString();
        QTest::newRow("disable: not registered, nothing left")
            << false << Status::notRegistered << Status::enabled << false << false << 0 << 0 << 0 << 0
            << OptionalState() << false << QString();
        QTest::newRow("disable: awaiting approval is unregistered")
            << false << Status::requiresApproval << Status::enabled << false << false << 0 << 0 << 1 << 0
            << OptionalState() << false << QString();
    }

    void switching()
    {
        QFETCH(bool, enable);
        QFETCH(Status, status);
        QFETCH(Status, afterRegister);
        QFETCH(bool, registerFails);
        QFETCH(bool, ownershipLeft);
        QFETCH(int, helperExit);
        QFETCH(int, registrations);
        QFETCH(int, unregistrations);
        QFETCH(int, runs);
        QFETCH(OptionalState, state);
        QFETCH(bool, approvalNeeded);
        QFETCH(QString, problem);

        Handoff handoff;
        HostConfiguration configuration = boundConfiguration(true);
        configuration.codexBin = handoff.codex;
        HostController &controller = handoff.make(configuration, status);
        handoff.service->statusAfterRegister = afterRegister;
        handoff.service->registerFails = registerFails;
        if (registerFails)
            handoff.service->statusAfterFailure = afterRegister;
        QVERIFY(handoff.knowsSession(State::conflict));
        QTRY_COMPARE(controller.codexLoginApprovalNeeded(), status == Status::requiresApproval);
        if (ownershipLeft)
            test::writeFile(handoff.data->codexLoginOwnership(), "{}");
        qputenv("VELTRANO_TEST_HELPER_STATE", enable ? "prepared" : "disabled");
        qputenv("VELTRANO_TEST_HELPER_EXIT", QByteArray::number(helperExit));

        if (enable) {
            handoff.defaults->setBool(QStringLiteral("codexAutomaticConnectionDisabled"), true);
            controller.enableCodexHandoff();
        } else {
            controller.disableCodexHandoff();
        }
        QCOMPARE(controller.codexLoginBusy(), runs > 0);
        if (runs > 0) {
            // a second switch while the agent runs changes nothing
            controller.disableCodexHandoff();
            controller.enableCodexHandoff();
        }
        QTRY_VERIFY(!controller.codexLoginBusy());

        QCOMPARE(controller.configuration().codexLocalRuntime, enable);
        QCOMPARE(handoff.defaults->boolValue(QStringLiteral("codexAutomaticConnectionDisabled")),
                 enable ? std::nullopt : std::optional(true));
        QCOMPARE(handoff.service->registrations, registrations);
        QCOMPARE(handoff.service->unregistrations, unregistrations);
        QCOMPARE(handoff.helperRuns(), runs);
        QCOMPARE(controller.codexLoginState(), state);
        QCOMPARE(controller.codexLoginApprovalNeeded(), approvalNeeded);
        QCOMPARE(controller.codexLoginProblem().value_or(QString()), problem);
    }

    void enablingTakesTheCodexHome_data()
    {
        QTest::addColumn<bool>("runtimeOn");
        QTest::addColumn<QByteArray>("codexHome");
        QTest::addColumn<QString>("home");
        const QString stored = QStringLiteral("/srv/stored-codex");
        QTest::newRow("absolute, standardized")
            << false << QByteArray("/srv/a/../codex/./home") << "/srv/codex/home";
        QTest::newRow("relative is never taken") << false << QByteArray("codex/home") << stored;
        QTest::newRow("unset keeps the stored home") << false << QByteArray() << stored;
        QTest::newRow("already on keeps the stored home") << true << QByteArray("/srv/other") << stored;
    }

    void enablingTakesTheCodexHome()
    {
        QFETCH(bool, runtimeOn);
        QFETCH(QByteArray, codexHome);
        QFETCH(QString, home);

        Handoff handoff;
        HostConfiguration configuration = boundConfiguration(runtimeOn);
        configuration.codexBin = handoff.codex;
        configuration.codexLocalRuntimeHome = QStringLiteral("/srv/stored-codex");
        HostController &controller = handoff.make(configuration, Status::notRegistered);
        if (codexHome.isEmpty())
            qunsetenv("CODEX_HOME");
        else
            qputenv("CODEX_HOME", codexHome);
        controller.enableCodexHandoff();
        QVERIFY(controller.configuration().codexLocalRuntime);
        QCOMPARE(controller.configuration().codexLocalRuntimeHome, std::optional(home));
        QVERIFY(!controller.codexLoginProblem());
    }

    void enablingNeedsAnInstalledCodex()
    {
        Handoff handoff;
        handoff.registry.path.reset();
        HostController &controller = handoff.make(boundConfiguration(false), Status::notRegistered);
        controller.enableCodexHandoff();
        QVERIFY(!controller.configuration().codexLocalRuntime);
        QCOMPARE(handoff.service->registrations, 0);
        // the desktop application alone is enough
        handoff.registry.path = handoff.codexBundle;
        QVERIFY(controller.codexDesktopIsInstalled());
        controller.enableCodexHandoff();
        QVERIFY(controller.configuration().codexLocalRuntime);
        QCOMPARE(handoff.service->registrations, 1);
    }

    void aMovedDataDirectoryNeverUsesTheAgent()
    {
        Handoff handoff;
        handoff.data.emplace(handoff.root.filePath(QStringLiteral("moved")));
        handoff.data->prepare();
        HostConfiguration configuration = boundConfiguration(false);
        configuration.codexBin = handoff.codex;
        HostController &controller = handoff.make(configuration, Status::enabled);
        controller.enableCodexHandoff();
        QVERIFY(controller.configuration().codexLocalRuntime);
        QCOMPARE(controller.codexLoginProblem(),
                 std::optional(QStringLiteral("此安装的 Codex 桌面登录助手不可用。")));
        QCOMPARE(handoff.service->registrations, 0);
        QCOMPARE(controller.codexLoginBusy(), false);
        controller.disableCodexHandoff();
        QVERIFY(!controller.configuration().codexLocalRuntime);
        QVERIFY(!controller.codexLoginProblem());
        QCOMPARE(handoff.service->unregistrations, 0);
        QCOMPARE(handoff.helperRuns(), 0);
    }

    void optedOut_data()
    {
        QTest::addColumn<bool>("userDefault");
        QTest::addColumn<bool>("runtimeOn");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("optedOut");
        const QByteArray disabledElsewhere = "{\"session\":\"other:c9\",\"state\":\"disabled\"}";
        QTest::newRow("user default") << true << true << QByteArray() << true;
        QTest::newRow("off, agent recorded disabled in any session")
            << false << false << disabledElsewhere << true;
        QTest::newRow("on, agent recorded disabled") << false << true << disabledElsewhere << false;
        QTest::newRow("off, another outcome")
            << false << false << QByteArray("{\"session\":\"x:c1\",\"state\":\"conflict\"}") << false;
        QTest::newRow("off, unreadable outcome") << false << false << QByteArray("{") << false;
        QTest::newRow("off, no outcome") << false << false << QByteArray() << false;
    }

    // Seen through the start-up rule: a hand-off the user or the agent switched off is left off
    // by a recheck too.
    void optedOut()
    {
        QFETCH(bool, userDefault);
        QFETCH(bool, runtimeOn);
        QFETCH(QByteArray, result);
        QFETCH(bool, optedOut);
        Handoff handoff;
        if (userDefault)
            handoff.defaults->setBool(QStringLiteral("codexAutomaticConnectionDisabled"), true);
        if (!result.isEmpty())
            test::writeFile(handoff.data->codexLoginStatus(), result);
        handoff.make(boundConfiguration(runtimeOn), Status::notRegistered);
        QCOMPARE(handoff.controller->codexHandoffOptedOut(), optedOut);
    }
};

QTEST_GUILESS_MAIN(TestHostCodexHandoff)
#include "tst_host_codex_handoff.moc"
