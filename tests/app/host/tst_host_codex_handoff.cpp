// The host controller switching the Codex hand-off on and off over a fake agent registration and
// a fake agent executable, and the Codex desktop hand-off over simulated desktop processes beside
// the stand-in host service.
#include "HostControllerParts.h"
#include "app/host/HostController.h"

#include "platform/UserDefaults.h"
#include "shared/CodexDesktopInstallation.h"
#include "support/FakeApplicationServices.h"
#include "support/FakeClock.h"
#include "support/FakeLoginAgentService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace veltrano;
using namespace std::chrono_literals;
using Status = LoginAgentService::Status;
using State = CodexLoginState::State;
using Kind = CodexDesktopHandoff::Kind;
using OptionalState = std::optional<State>;
using Reason = CodexDesktopInstallation::RestartFailure::Reason;
// QTest::addColumn and QFETCH carry each row's values in a QVariant, so every type used as a
// column (the optional login state, the agent status and the hand-off kind) must be declared as a
// metatype before the data functions use it.
Q_DECLARE_METATYPE(OptionalState)
Q_DECLARE_METATYPE(veltrano::LoginAgentService::Status)
Q_DECLARE_METATYPE(veltrano::CodexDesktopHandoff::Kind)

namespace {

// How a desktop restart ends, once Codex was asked to quit.
enum class RestartEnding { connects, neverConnects, reopenedQuits, cannotReopen, neverQuits };

// Written as the configuration's accountId by boundConfiguration and passed to setAccountAccess in
// make, so the controller is given access to the same account the configuration is bound to.
const QString kAccount = QStringLiteral("acct-1");
// Every environment variable that Handoff or a test overwrites; init saves each one and cleanup
// restores it by the same index, so one row's HOME, PATH or agent settings never reach the next
// row.
const QList<QByteArray> kVariables = {"HOME",
                                      "PATH",
                                      "CODEX_HOME",
                                      "VELTRANO_STANDIN_SCENARIO",
                                      "VELTRANO_TEST_HELPER_LOG",
                                      "VELTRANO_TEST_HELPER_STATE",
                                      "VELTRANO_TEST_HELPER_SESSION",
                                      "VELTRANO_TEST_HELPER_EXIT"};

// How long a wait for an event may take: generous, as the machine may be busy with other work.
constexpr int kWait = 30000;

// The session key of a recorded agent outcome: the kernel's boot id followed by ":c2", the session
// name the fake loginctl reports. A record tagged this way belongs to this boot and session,
// whereas optedOut's "other:c9" record does not.
QString currentSession()
{
    // trimmed drops the newline that ends the boot id file, which would otherwise sit before ":c2"
    // in the key.
    return QString::fromLatin1(test::readFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed()) +
           QStringLiteral(":c2");
}

// Writes a script that the controller and the service can run: it creates the parent folder,
// writes the text and lets only the owner read, write and execute it.
void writeExecutable(const QString &path, const QByteArray &text)
{
    // Paths such as bin/loginctl, tools/codex and Contents/MacOS/Codex lie in folders the
    // temporary root does not have yet, so the folder is made before the file is written.
    QDir().mkpath(QFileInfo(path).path());
    test::writeFile(path, text);
    // Without the owner's execute bit the "#!/bin/sh" scripts could not be started, so the fake
    // loginctl, the agent and the Codex executable would all fail to launch.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A configuration already bound to kAccount with a fixed host identity; localRuntime sets
// codexLocalRuntime, which decides whether the hand-off starts out switched on or off.
HostConfiguration boundConfiguration(bool localRuntime)
{
    HostConfiguration configuration;
    // Both relay URLs point at the account relay, as a configuration bound to an account would
    // have them.
    configuration.relayUrl = HostConfiguration::accountRelayURL();
    configuration.accountRelayUrl = HostConfiguration::accountRelayURL();
    configuration.hostId = QStringLiteral("6f1c2b1e-9d1a-4c55-8d0e-0a4f6e1b2c3d");
    configuration.hostKey = QStringLiteral("host-key");
    configuration.hostToken = QStringLiteral("host-token");
    configuration.accountId = kAccount;
    // The tests then switch this flag with enableCodexHandoff and disableCodexHandoff and read it
    // back through controller.configuration().
    configuration.codexLocalRuntime = localRuntime;
    return configuration;
}

// A home folder holding the default data directory, an installed Veltrano bundle that allows the
// desktop hand-off (its host scripts the build's, its login agent a script the test steers), a
// fake loginctl of graphical session "c2", and a simulated Codex desktop application.
struct Handoff {
    // Declared first because members are initialised in declaration order: every path below calls
    // root.filePath, and all of them are removed together with the temporary folder when the
    // Handoff is destroyed.
    QTemporaryDir root;
    // Becomes HOME in the constructor, so the default data directory, the agent script's
    // "$HOME/.local/share/..." status path and the ".codex" folder all resolve inside the
    // temporary root.
    QString home = root.filePath(QStringLiteral("home"));
    QString bundle = root.filePath(QStringLiteral("Veltrano.app"));
    // The agent script appends a "run" line here each time it starts; helperRuns counts those
    // lines.
    QString helperLog = root.filePath(QStringLiteral("helper.log"));
    // The scenario the host service reads, named to it through VELTRANO_STANDIN_SCENARIO; it holds
    // "{}" until online() or a test writes a status sequence into it.
    QString scenario = root.filePath(QStringLiteral("scenario.json"));
    QString codex = root.filePath(QStringLiteral("tools/codex")); // not on PATH
    // The one clock shared by the controller, the desktop services and, where a test sets it, the
    // login service; poll and restartEnds advance it by hand.
    test::FakeClock clock;
    // Built in the constructor body rather than here, after HOME has been pointed into the
    // temporary root.
    std::unique_ptr<UserDefaults> defaults;
    // Optional so that it is emplaced only once HOME is set, because AppData::defaultDirectory
    // resolves under it, and so aMovedDataDirectoryNeverUsesTheAgent can replace it with a
    // directory elsewhere.
    std::optional<AppData> data;
    // Borrowed pointer to the login service that make hands to the controller, kept so tests can
    // steer and count registrations; it stays null until make runs.
    test::FakeLoginAgentService *service = nullptr;

    QString codexBundle = root.filePath(QStringLiteral("Codex.app"));
    QString codexExecutable = codexBundle + QStringLiteral("/Contents/MacOS/Codex");
    // The desktop application's control socket; an instance whose socketPeers contain this path
    // counts as connected to the host.
    QString socket = home + QStringLiteral("/.codex/app-server-control/app-server-control.sock");
    // Dereferenced without a check, so the test relies on endpoint() giving a value for these
    // paths; it is declared after home and socket because its initialiser reads both of them.
    QString endpoint = *CodexLoginState::endpoint(socket, home + QStringLiteral("/.codex"));
    // The process table the controller inspects for running desktop instances; tests add instances
    // with instance() and empty it to simulate the application quitting.
    test::FakeProcessInspection processes;
    // Reports where the desktop application is installed; the constructor points it at codexBundle
    // and enablingNeedsAnInstalledCodex resets it to "not installed".
    test::FakeApplicationRegistry registry;
    // Its staticVerdict decides whether the installed desktop application qualifies;
    // withoutEndpoint sets it from the row.
    test::FakeCodeSignature signature;
    // Built on the same process table, so the instances its open and quit requests add or remove
    // are the ones the controller later sees.
    test::FakeWorkspace workspace{processes};

    // Declared last so it is destroyed first, while the fakes it holds pointers to (registry,
    // processes, signature, workspace, clock) still exist.
    std::unique_ptr<HostController> controller;

    Handoff()
    {
        // HOME must be set before defaults and data are built and before any script runs, since
        // they all resolve paths under it.
        qputenv("HOME", QFile::encodeName(home));
        const QString bin = root.filePath(QStringLiteral("bin"));
        // The fake loginctl prints "c2" for show-user and "x11" for show-session, so the
        // controller sees graphical session c2, the same suffix that currentSession uses.
        writeExecutable(
            bin + QStringLiteral("/loginctl"),
            "#!/bin/sh\ncase \"$1\" in\n show-user) echo c2;;\n show-session) echo x11;;\nesac\n");
        // Putting bin first on PATH makes the fake loginctl win over any system loginctl.
        qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
        // An empty script is enough: the tests only need codexBin to name an existing executable.
        writeExecutable(codex, "#!/bin/sh\n");
        qputenv("VELTRANO_TEST_HELPER_LOG", QFile::encodeName(helperLog));
        // The agent script writes this key into its record, so an outcome it records belongs to
        // the current session.
        qputenv("VELTRANO_TEST_HELPER_SESSION", currentSession().toUtf8());
        qputenv("VELTRANO_STANDIN_SCENARIO", QFile::encodeName(scenario));
        // An empty scenario, so the service has no status to report until a test writes one.
        test::writeFile(scenario, "{}");

        // The installed bundle's Info.plist; the extra key switches the desktop hand-off on for
        // this installation.
        test::writeInfoPlist(bundle,
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.veltrano.macos")},
                              {QStringLiteral("CFBundleExecutable"), QStringLiteral("Veltrano")},
                              {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")},
                              {QStringLiteral("CFBundleVersion"), QStringLiteral("1")}},
                             "<key>VeltranoCodexDesktopHandoffEnabled</key><true/>");
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
        // Links the bundle's host resources to those of the build under test, so the service the
        // controller starts runs the real host scripts.
        QFile::link(test::bundlePath() + QStringLiteral("/Contents/Resources/host"),
                    bundle + QStringLiteral("/Contents/Resources/host"));
        // The login agent: it logs "run", and when VELTRANO_TEST_HELPER_STATE is set it writes the
        // record, then exits with VELTRANO_TEST_HELPER_EXIT (0 when unset). For example
        // STATE=prepared and EXIT=3 still write {"session":"<boot id>:c2","state":"prepared"} but
        // end with status 3.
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
        // The desktop application's bundle with an identifier, an executable name and versions,
        // which the desktop checks read through the registry.
        test::writeInfoPlist(codexBundle,
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.openai.codex")},
                              {QStringLiteral("CFBundleExecutable"), QStringLiteral("Codex")},
                              {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("26.1201.41126")},
                              {QStringLiteral("CFBundleVersion"), QStringLiteral("33981")}});
        writeExecutable(codexExecutable, "#!/bin/sh\n");
        // With this path set, the registry reports the desktop application as installed.
        registry.path = codexBundle;

        defaults = std::make_unique<UserDefaults>(root.filePath(QStringLiteral("defaults.json")));
        // Emplaced after HOME changed, so the default directory lies in the temporary home;
        // prepare then creates it before make writes the configuration there.
        data.emplace(AppData::defaultDirectory());
        data->prepare();
    }

    // Writes the encoded configuration where the controller reads it, which is why make calls it
    // before it constructs the controller.
    void writeConfiguration(const HostConfiguration &configuration)
    {
        test::writeFile(data->configuration(), QJsonDocument(configuration.encode()).toJson());
    }

    // Writes an outcome record in the same shape as the agent script, tagged with this session, so
    // the controller treats it as the current session's outcome.
    void writeResult(State state)
    {
        test::writeFile(data->codexLoginStatus(), "{\"session\":\"" + currentSession().toUtf8() +
                                                      "\",\"state\":\"" +
                                                      CodexLoginState::toString(state).toUtf8() + "\"}");
    }

    // Counts the agent's starts; no log file means the agent never started, so the count is 0.
    int helperRuns() const
    {
        return QFile::exists(helperLog) ? int(test::readFile(helperLog).count("run\n")) : 0;
    }

    // An instance of the simulated desktop application, started with or without the endpoint.
    test::FakeProcess instance(bool configured, bool connected) const
    {
        // Fills in a process the controller would take for the installed desktop application, run
        // by the calling user.
        test::FakeProcess process;
        process.uid = processes.caller;
        // Uses the resolved path of the bundle's executable, which is what the instance is matched
        // against to be recognised as the installed application.
        process.executable = QFileInfo(codexExecutable).canonicalFilePath();
        process.startup.arguments = {QFile::encodeName(process.executable)};
        process.startup.environment = {"HOME=" + QFile::encodeName(home), "PATH=/usr/bin"};
        // A "configured" instance carries CODEX_APP_SERVER_WS_URL set to the endpoint; without it
        // the instance needs a restart before it can reach the host.
        if (configured)
            process.startup.environment.append("CODEX_APP_SERVER_WS_URL=" + endpoint.toUtf8());
        // A "connected" instance is a peer of the control socket. handoff() maps (false, false) to
        // requiresRestart, (true, false) to launchConfigured and (true, true) to connected.
        if (connected)
            process.socketPeers = {socket.toUtf8()};
        return process;
    }

    // Writes the configuration, builds a new controller on it, gives it a fake login service
    // reporting `status`, the desktop services over this fixture's fakes and access to kAccount,
    // and returns the controller.
    HostController &make(const HostConfiguration &configuration, Status status)
    {
        writeConfiguration(configuration);
        // Built after the configuration file was written, so the controller starts from that
        // configuration.
        controller = std::make_unique<HostController>(*data, Bundle(bundle), *defaults, clock);
        auto fake = std::make_unique<test::FakeLoginAgentService>();
        // The registration status the controller finds on its first query; tests then set what a
        // registration changes it to.
        fake->current = status;
        // The raw pointer is taken before the unique_ptr is moved into the controller, which then
        // owns the fake.
        service = fake.get();
        controller->setCodexLoginService(std::move(fake));
        CodexDesktopServices services;
        services.registry = &registry;
        services.processes = &processes;
        services.signature = &signature;
        services.workspace = &workspace;
        // The same fake clock as the controller, so the desktop checks' timeouts advance only when
        // the test moves it.
        services.clock = &clock;
        services.home = home;
        // Always yields the fixture's endpoint at once and ignores the stop token, so a restart
        // never waits for an endpoint to be prepared.
        services.launchEndpoint = [endpoint =
                                       endpoint](std::stop_token) -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> value = endpoint;
            co_return value;
        };
        controller->setCodexDesktopServices(std::move(services));
        // The same account as the configuration's accountId, so the bound configuration is usable.
        controller->setAccountAccess(kAccount);
        return *controller;
    }

    // Takes a recorded outcome of this session once the session is known (looked up in the
    // background), so that what follows cannot pass by being early.
    bool knowsSession(State state)
    {
        // Records this session's outcome, then refreshes and compares until the controller reports
        // that state, and returns false if it has not done so within kWait.
        writeResult(state);
        return QTest::qWaitFor(
            [&] {
                // Refreshing on each pass picks up the record once the background session lookup
                // has finished.
                controller->refreshCodexLoginSetup();
                return controller->codexLoginState() == state;
            },
            kWait);
    }

    // One status monitor pass on the fake clock.
    void poll()
    {
        // Moving the fake clock alone fires nothing; processEvents then runs the timers and
        // replies that have become due.
        clock.advance(650ms);
        QCoreApplication::processEvents();
    }

    // The stand-in service running and reporting the local runtime at `codexHome` (the home's
    // ".codex" when empty) with the codex agent in `codexAgent` ("" lists no agent).
    bool online(const QString &codexAgent = QStringLiteral("ready"), QString codexHome = {})
    {
        // An empty codexHome stands for the home's ".codex", the folder the endpoint and the
        // control socket belong to.
        if (codexHome.isEmpty())
            codexHome = home + QStringLiteral("/.codex");
        // The status the service reports: online, local runtime on, serving `codexHome` over the
        // fixture's socket.
        QJsonObject status{{QStringLiteral("state"), QStringLiteral("online")},
                           {QStringLiteral("codexLocalRuntime"), true},
                           {QStringLiteral("codexHome"), codexHome},
                           {QStringLiteral("codexSocketPath"), socket}};
        QJsonArray agents;
        // An empty `codexAgent` leaves the agents list empty, which withoutEndpoint uses for its
        // "no codex agent listed" row.
        if (!codexAgent.isEmpty())
            agents.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("codex")},
                                      {QStringLiteral("name"), QStringLiteral("Codex")},
                                      {QStringLiteral("status"), codexAgent}});
        status.insert(QStringLiteral("agents"), agents);
        // afterMs 0 makes the service report this status from the start.
        const QJsonObject entry{{QStringLiteral("afterMs"), 0}, {QStringLiteral("status"), status}};
        test::writeFile(scenario,
                        QJsonDocument(QJsonObject{{QStringLiteral("status"), QJsonArray{entry}}}).toJson());
        // Starts the service, then polls until its reported status is "online"; the status is
        // optional and stays empty until the first one has been read.
        controller->start();
        return QTest::qWaitFor(
            [&] {
                poll();
                return controller->status() && controller->status()->state == QLatin1String("online");
            },
            kWait);
    }

    // Advances the fake clock until the running desktop restart has ended.
    bool restartEnds()
    {
        // Steps the clock in 100 ms slices, so each wait inside a restart is reached and passed
        // one step at a time rather than skipped in one jump.
        return QTest::qWaitFor(
            [&] {
                clock.advance(100ms);
                QCoreApplication::processEvents();
                return !test::HostControllerParts::codex(*controller).isRestartingDesktop();
            },
            kWait);
    }

    // Passes until the desktop hand-off is due again and has been refreshed.
    void refreshDesktop()
    {
        // Four monitor passes at 650 ms each advance the clock by 2600 ms in all.
        for (int i = 0; i < 4; ++i)
            poll();
    }
};

} // namespace

class TestHostCodexHandoff : public QObject {
    Q_OBJECT

private:
    // One entry per kVariables name, at the same index; nullopt marks a variable that was unset,
    // so cleanup unsets it rather than setting it to an empty value.
    QList<std::optional<QByteArray>> m_saved;

private Q_SLOTS:
    // The host service runs on node, so either VELTRANO_NODE_BINARY names a binary or node must be
    // found on PATH; otherwise every test that starts the service would fail.
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VELTRANO_NODE_BINARY"))
            QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty());
    }

    void init()
    {
        // init runs before every test function and every data row, so the previous row's saved
        // values are dropped first.
        m_saved.clear();
        for (const QByteArray &name : kVariables)
            m_saved.append(qEnvironmentVariableIsSet(name.constData())
                               ? std::optional(qgetenv(name.constData()))
                               : std::nullopt);
    }

    void cleanup()
    {
        // Restores each variable by the same index it was saved at, so a variable a test set but
        // that was unset before is removed again.
        for (qsizetype i = 0; i < kVariables.size(); ++i) {
            if (m_saved[i])
                qputenv(kVariables[i].constData(), *m_saved[i]);
            else
                qunsetenv(kVariables[i].constData());
        }
    }

    // Each row gives the switch (enable or disable), the agent's registration status before and
    // after a registration, whether registering fails, whether an ownership file is left behind,
    // the agent's exit code, and what is expected: registration, unregistration and run counts,
    // the resulting state, approval and problem text.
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
        // knowsSession records conflict before each switch, so a row that expects `before` shows
        // that no new outcome replaced that record.
        const OptionalState before(State::conflict); // what the first record of this session said
        const OptionalState prepared(State::prepared);
        // Not registered: one registration is made and the agent is not run directly, so the
        // conflict record stays.
        QTest::newRow("enable: registers, no direct run")
            << true << Status::notRegistered << Status::enabled << false << false << 0 << 1 << 0 << 0
            << before << false << QString();
        QTest::newRow("enable: a missing agent is registered")
            << true << Status::notFound << Status::enabled << false << false << 0 << 1 << 0 << 0 << before
            << false << QString();
        QTest::newRow("enable: registered, awaits approval")
            << true << Status::notRegistered << Status::requiresApproval << false << false << 0 << 1 << 0 << 0
            << before << true << QString();
        // Already enabled: nothing is registered; the agent runs once directly and records
        // prepared.
        QTest::newRow("enable: already enabled, runs once")
            << true << Status::enabled << Status::enabled << false << false << 0 << 0 << 0 << 1 << prepared
            << false << QString();
        // The script still writes "prepared" before it exits with 3, yet the state becomes
        // unavailable, because the failed exit outweighs the record.
        QTest::newRow("enable: a failed direct run")
            << true << Status::enabled << Status::enabled << false << false << 3 << 0 << 0 << 1
            << OptionalState(State::unavailable) << false << QString();
        // The registration fails and the status stays notRegistered, so the install problem text
        // is published.
        QTest::newRow("enable: registration fails")
            << true << Status::notRegistered << Status::notRegistered << true << false << 0 << 1 << 0 << 0
            << before << false << QStringLiteral("无法注册 Codex 登录助手。请检查 Veltrano 安装。");
        // A registration that fails while the status says approval is required publishes no
        // problem, only that approval is needed.
        QTest::newRow("enable: registration fails awaiting approval")
            << true << Status::notRegistered << Status::requiresApproval << true << false << 0 << 1 << 0 << 0
            << before << true << QString();
        // Disabling a registered agent runs it once to clean up (it records disabled), then
        // unregisters it; the state becomes empty.
        QTest::newRow("disable: cleanup run, then unregistered")
            << false << Status::enabled << Status::enabled << false << false << 0 << 0 << 1 << 1
            << OptionalState() << false << QString();
        // A cleanup run that exits with 1 leaves the agent registered and the conflict record in
        // place, and publishes the cleanup problem.
        QTest::newRow("disable: cleanup run fails, stays registered")
            << false << Status::enabled << Status::enabled << false << false << 1 << 0 << 0 << 1 << before
            << false << QStringLiteral("无法清理 Codex 登录环境。");
        // Not registered, but an ownership file remains, so the cleanup run still happens once
        // while nothing is unregistered.
        QTest::newRow("disable: not registered, owner file left")
            << false << Status::notRegistered << Status::enabled << false << true << 0 << 0 << 0 << 1
            << OptionalState() << false << QString();
        QTest::newRow("disable: not registered, nothing left")
            << false << Status::notRegistered << Status::enabled << false << false << 0 << 0 << 0 << 0
            << OptionalState() << false << QString();
        // An agent still awaiting approval is unregistered without a cleanup run.
        QTest::newRow("disable: awaiting approval is unregistered")
            << false << Status::requiresApproval << Status::enabled << false << false << 0 << 0 << 1 << 0
            << OptionalState() << false << QString();
    }

    // Starts from a hand-off that is on, with a known conflict record, switches it once, then
    // checks the configuration, the opt-out default, the service counts, the agent's runs and what
    // the controller publishes.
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
        // Without codexBin the hand-off could not be switched on in these rows, since no installed
        // tool would be named.
        configuration.codexBin = handoff.codex;
        HostController &controller = handoff.make(configuration, status);
        // Only the fake login service changes status after a registration; the controller sees the
        // new status by querying it.
        handoff.service->statusAfterRegister = afterRegister;
        handoff.service->registerFails = registerFails;
        // Sets the status that a failed registration leaves, so the "awaiting approval" failure
        // row ends in requiresApproval.
        if (registerFails)
            handoff.service->statusAfterFailure = afterRegister;
        // Waits for the conflict record, so the rows that expect `before` can be told apart from
        // rows that record something new.
        QVERIFY(handoff.knowsSession(State::conflict));
        // Before any switch the approval flag already follows the initial status: true only for
        // requiresApproval.
        QTRY_COMPARE_WITH_TIMEOUT(controller.codexLoginApprovalNeeded(), status == Status::requiresApproval,
                                  kWait);
        // The ownership file for the "owner file left" row, written before the disable.
        if (ownershipLeft)
            test::writeFile(handoff.data->codexLoginOwnership(), "{}");
        // Makes the agent record prepared when switching on and disabled when switching off.
        qputenv("VELTRANO_TEST_HELPER_STATE", enable ? "prepared" : "disabled");
        qputenv("VELTRANO_TEST_HELPER_EXIT", QByteArray::number(helperExit));

        bool everBusy = false; // published once the agent has started
        connect(&controller, &HostController::changed, this,
                [&] { everBusy = everBusy || controller.codexLoginBusy(); });
        if (enable) {
            // Sets the user's opt-out before enabling; the later check expects enabling to have
            // removed it.
            handoff.defaults->setBool(QStringLiteral("codexAutomaticConnectionDisabled"), true);
            controller.enableCodexHandoff();
        } else {
            controller.disableCodexHandoff();
        }
        // The launch is synchronous: right after the switch the agent is running exactly in the
        // rows that expect a run.
        QCOMPARE(test::HostControllerParts::codex(controller).loginRunning(), runs > 0);
        if (runs > 0) {
            // a second switch while the agent is launched or runs changes nothing
            controller.disableCodexHandoff();
            controller.enableCodexHandoff();
        }
        // Waits for the agent to end before checking the counts, since the record and the exit
        // code are read only once it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!test::HostControllerParts::codex(controller).loginRunning(), kWait);
        QVERIFY(!controller.codexLoginBusy());
        // Busy is published only in rows whose agent really ran; rows that only register or
        // unregister never show it.
        QCOMPARE(everBusy, runs > 0);

        QCOMPARE(controller.configuration().codexLocalRuntime, enable);
        // Enabling clears the opt-out default (nullopt); disabling sets it to true.
        QCOMPARE(handoff.defaults->boolValue(QStringLiteral("codexAutomaticConnectionDisabled")),
                 enable ? std::nullopt : std::optional(true));
        QCOMPARE(handoff.service->registrations, registrations);
        QCOMPARE(handoff.service->unregistrations, unregistrations);
        QCOMPARE(handoff.helperRuns(), runs);
        // An empty optional here means no state is published for this session.
        QCOMPARE(controller.codexLoginState(), state);
        QCOMPARE(controller.codexLoginApprovalNeeded(), approvalNeeded);
        QCOMPARE(controller.codexLoginProblem().value_or(QString()), problem);
    }

    // A switch asked for while the registration of the previous one runs is kept, the newest
    // one, and applied once that registration has ended, and once the agent that it ran directly
    // (the agent registered already, by an older build) has ended too.
    void switchDuringRegistration_data()
    {
        // Each row gives the initial status, the switches asked for while the registration runs,
        // the final switch, and the registrations and agent runs expected.
        QTest::addColumn<Status>("status");
        QTest::addColumn<QList<bool>>("switches"); // asked for during the registration; on: true
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("registrations");
        QTest::addColumn<int>("runs");
        // The registration goes through first, then the held switch off runs the cleanup once and
        // unregisters: 1 registration, 1 run.
        QTest::newRow("off") << Status::notRegistered << QList<bool>{false} << false << 1 << 1;
        QTest::newRow("off, then on again")
            << Status::notRegistered << QList<bool>{false, true} << true << 1 << 1;
        // Registered already and outdated: an update runs the agent once instead of registering,
        // and the held switch off runs it a second time to clean up: 0 registrations, 2 runs.
        QTest::newRow("enabled: off") << Status::enabled << QList<bool>{false} << false << 0 << 2;
        // Off, then on again: the newest switch wins, so the agent is not unregistered, the
        // hand-off stays on and prepared is recorded.
        QTest::newRow("enabled: off, then on again")
            << Status::enabled << QList<bool>{false, true} << true << 0 << 2;
    }
    void switchDuringRegistration()
    {
        QFETCH(Status, status);
        QFETCH(QList<bool>, switches);
        QFETCH(bool, on);
        QFETCH(int, registrations);
        QFETCH(int, runs);
        Handoff handoff;
        HostConfiguration configuration = boundConfiguration(false);
        configuration.codexBin = handoff.codex;
        HostController &controller = handoff.make(configuration, status);
        // Giving the service the fake clock makes registerTakes count in fake time, so the
        // registration ends only when the test advances the clock.
        handoff.service->clock = &handoff.clock;
        // The registration takes 5 s of fake time; until the advance below, every switch asked for
        // is held back.
        handoff.service->registerTakes = 5s;
        // Registered already: brought in line while the registration runs.
        handoff.service->outdated = status == Status::enabled;
        // The agent records prepared when the last switch is on and disabled when it is off.
        qputenv("VELTRANO_TEST_HELPER_STATE", on ? "prepared" : "disabled");

        controller.enableCodexHandoff();
        // Waits until the registration (or update, for the outdated agent) has started, so the
        // switches below arrive while it runs.
        QTRY_COMPARE_WITH_TIMEOUT(handoff.service->registrations + handoff.service->updates, 1, kWait);
        for (const bool next : switches) {
            if (next)
                controller.enableCodexHandoff();
            else
                controller.disableCodexHandoff();
        }
        // The first enable switched the runtime on at once; the switch off asked for afterwards is
        // only held, so the runtime stays on until the registration ends.
        QVERIFY(controller.configuration().codexLocalRuntime); // nothing yet
        // Ends the registration, after which the newest held switch is applied.
        handoff.clock.advance(5s);

        // Off: the cleanup run, then unregistered. On again: registered already, so it runs once.
        // Registered before, the registration ran the agent once first.
        QTRY_COMPARE_WITH_TIMEOUT(handoff.helperRuns(), runs, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!test::HostControllerParts::codex(controller).loginRunning(), kWait);
        // Only a final switch off unregisters the agent.
        QTRY_COMPARE_WITH_TIMEOUT(handoff.service->unregistrations, on ? 0 : 1, kWait);
        QCOMPARE(controller.configuration().codexLocalRuntime, on);
        QCOMPARE(handoff.defaults->boolValue(QStringLiteral("codexAutomaticConnectionDisabled")),
                 on ? std::nullopt : std::optional(true));
        QCOMPARE(handoff.service->registrations, registrations);
        const OptionalState state = on ? OptionalState(State::prepared) : OptionalState();
        // The comma expression refreshes before each comparison, so the state is re-read until the
        // agent's record has been picked up.
        QTRY_VERIFY_WITH_TIMEOUT((controller.refreshCodexLoginSetup(), controller.codexLoginState() == state),
                                 kWait);
        QVERIFY(!controller.codexLoginProblem());
    }

    // An agent that cannot be launched is never shown as running; its launch error is the problem.
    void launchFailureIsNeverBusy()
    {
        // The agent script names an interpreter that does not exist, so starting it fails before
        // it can log a run.
        Handoff handoff;
        writeExecutable(handoff.bundle + QStringLiteral("/Contents/MacOS/VeltranoCodexLogin"),
                        "#!" + QFile::encodeName(handoff.root.filePath(QStringLiteral("no-interpreter"))) +
                            "\n");
        HostConfiguration configuration = boundConfiguration(true);
        configuration.codexBin = handoff.codex;
        // Enabled already, so enabling launches the agent directly, which is where the launch
        // fails.
        HostController &controller = handoff.make(configuration, Status::enabled);
        QVERIFY(handoff.knowsSession(State::conflict));
        bool everBusy = false;
        connect(&controller, &HostController::changed, this,
                [&] { everBusy = everBusy || controller.codexLoginBusy(); });
        controller.enableCodexHandoff();
        // Checked right after the call: an agent whose launch failed never shows as busy, not even
        // briefly.
        QVERIFY(!controller.codexLoginBusy());
        QTRY_VERIFY_WITH_TIMEOUT(controller.codexLoginProblem().has_value(), kWait);
        QVERIFY(!everBusy);
        QVERIFY(!controller.codexLoginBusy());
        QCOMPARE(handoff.helperRuns(), 0);
        // With no run, the conflict record written by knowsSession remains the state.
        QCOMPARE(controller.codexLoginState(), OptionalState(State::conflict));
    }

    void enablingTakesTheCodexHome_data()
    {
        // Each row gives whether the runtime is already on, the CODEX_HOME value, and the home the
        // configuration must hold afterwards.
        QTest::addColumn<bool>("runtimeOn");
        QTest::addColumn<QByteArray>("codexHome");
        QTest::addColumn<QString>("home");
        const QString stored = QStringLiteral("/srv/stored-codex");
        // An absolute CODEX_HOME is stored cleaned: "/srv/a/../codex/./home" drops "a/.." and "./"
        // and becomes "/srv/codex/home".
        QTest::newRow("absolute, standardized")
            << false << QByteArray("/srv/a/../codex/./home") << "/srv/codex/home";
        QTest::newRow("relative is never taken") << false << QByteArray("codex/home") << stored;
        QTest::newRow("unset keeps the stored home") << false << QByteArray() << stored;
        // When the runtime is on already, enabling takes nothing from the environment, even an
        // absolute path.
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
        // CODEX_HOME is read when enableCodexHandoff runs, so it is set or unset only after make.
        if (codexHome.isEmpty())
            qunsetenv("CODEX_HOME");
        else
            qputenv("CODEX_HOME", codexHome);
        controller.enableCodexHandoff();
        QVERIFY(controller.configuration().codexLocalRuntime);
        QCOMPARE(controller.configuration().codexLocalRuntimeHome, std::optional(home));
        QVERIFY(!controller.codexLoginProblem());
    }

    // Neither codexBin nor a desktop application is present at first, so enabling changes nothing
    // and registers nothing; once the registry finds the application, enabling works without any
    // codexBin.
    void enablingNeedsAnInstalledCodex()
    {
        Handoff handoff;
        // Resetting the path makes the registry report that no desktop application is installed.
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

    // A data directory moved from the default location cannot be used by the agent: enabling
    // switches the runtime on but publishes the problem and never registers, and disabling clears
    // the problem without an unregistration or a run.
    void aMovedDataDirectoryNeverUsesTheAgent()
    {
        Handoff handoff;
        // Emplacing replaces the default AppData with one in "moved", which make then writes the
        // configuration into.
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

    // The published pair by the running desktop application, after no restart, a restart that
    // could not reopen Codex, and one whose quit request was refused.
    void handoff_data()
    {
        // -1 means no restart came first; any other value is a Reason cast to int.
        QTest::addColumn<int>("failure"); // -1: none; else a Reason
        QTest::addColumn<int>("connection");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("canRestart");
        // Each row gives the earlier restart failure (or none), the running instances, and the
        // kind and retry offer the controller publishes.
        const int none = -1;
        const int reopen = int(Reason::couldNotReopen);
        const int rejected = int(Reason::quitRejected);
        // The connection goes in as an int because CodexDesktopConnection is not declared as a
        // metatype for the data column.
        const auto row = [](const char *name, int failure, CodexDesktopConnection connection, Kind kind,
                            bool canRestart) {
            QTest::newRow(name) << failure << int(connection) << kind << canRestart;
        };
        using C = CodexDesktopConnection;
        row("not running", none, C::notRunning, Kind::prepared, false);
        row("running without the endpoint", none, C::requiresRestart, Kind::needsRestart, true);
        row("launched with it, not connected", none, C::launchConfigured, Kind::unavailable, false);
        row("connected", none, C::connected, Kind::ready, false);
        row("two instances", none, C::unknown, Kind::unavailable, false);
        // After couldNotReopen, a failed restart stays published until an instance connects; a
        // retry is offered when nothing runs or when an instance runs without the endpoint.
        row("could not reopen: not running, retry", reopen, C::notRunning, Kind::failed, true);
        row("could not reopen: running without it", reopen, C::requiresRestart, Kind::failed, true);
        row("could not reopen: launched with it", reopen, C::launchConfigured, Kind::failed, false);
        row("could not reopen: connected", reopen, C::connected, Kind::ready, false);
        row("could not reopen: two instances", reopen, C::unknown, Kind::failed, false);
        // After a refused quit with nothing running, no retry is offered, unlike after
        // couldNotReopen.
        row("quit refused: not running, no retry", rejected, C::notRunning, Kind::failed, false);
        row("quit refused: running without it", rejected, C::requiresRestart, Kind::failed, true);
        row("quit refused: connected", rejected, C::connected, Kind::ready, false);
    }

    // Builds the row's earlier restart outcome, then the row's running instances, and compares the
    // published hand-off and retry offer.
    void handoff()
    {
        QFETCH(int, failure);
        QFETCH(int, connection);
        QFETCH(Kind, kind);
        QFETCH(bool, canRestart);

        Handoff handoff;
        HostController &controller = handoff.make(boundConfiguration(true), Status::enabled);
        // A prepared record and an online service give the hand-off a prepared endpoint, so the
        // desktop instances decide what is shown.
        QVERIFY(handoff.knowsSession(State::prepared));
        QVERIFY(handoff.online());
        if (failure >= 0) {
            // Only an instance without the endpoint can be restarted, so one is added to produce
            // the earlier failure.
            handoff.processes.add(handoff.instance(false, false));
            handoff.refreshDesktop();
            QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::needsRestart));
            QVERIFY(controller.canRestartCodexDesktop());
            // The workspace either refuses the quit request or lets the instance exit, which
            // selects quitRejected or couldNotReopen.
            handoff.workspace.quit = failure == int(Reason::quitRejected) ? test::FakeWorkspace::Quit::refuses
                                                                          : test::FakeWorkspace::Quit::exits;
            // Opening returns no process, so a restart whose quit succeeded cannot reopen the
            // application.
            handoff.workspace.onOpen = [] { return std::optional<test::FakeProcess>(); };
            controller.restartCodexDesktop(); // the fakes answer at once: it may end right here
            QVERIFY(handoff.restartEnds());
            QCOMPARE(handoff.workspace.terminateRequests, 1);
            // Empties the table, so only the row's own instances below are seen.
            handoff.processes.processes.clear();
        }
        switch (CodexDesktopConnection(connection)) {
        case CodexDesktopConnection::notRunning: break;
        case CodexDesktopConnection::requiresRestart:
            handoff.processes.add(handoff.instance(false, false));
            break;
        case CodexDesktopConnection::launchConfigured:
            handoff.processes.add(handoff.instance(true, false));
            break;
        case CodexDesktopConnection::connected: handoff.processes.add(handoff.instance(true, true)); break;
        // Two connected instances cannot be told apart, which gives the unknown connection.
        case CodexDesktopConnection::unknown:
            handoff.processes.add(handoff.instance(true, true));
            handoff.processes.add(handoff.instance(true, true));
            break;
        }
        handoff.refreshDesktop();
        // A failed kind is compared with the same description text the failure reason produces.
        const CodexDesktopHandoff expected =
            kind == Kind::failed ? CodexDesktopHandoff::failed(
                                       CodexDesktopInstallation::RestartFailure::description(Reason(failure)))
                                 : CodexDesktopHandoff(kind);
        QCOMPARE(controller.codexDesktopHandoff(), expected);
        QCOMPARE(controller.canRestartCodexDesktop(), canRestart);

        if (CodexDesktopConnection(connection) == CodexDesktopConnection::connected) {
            // A confirmed connection forgets the failure: Codex quitting later shows it prepared.
            handoff.processes.processes.clear();
            handoff.refreshDesktop();
            QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::prepared));
            QVERIFY(!controller.canRestartCodexDesktop());
        }
    }

    // Without a prepared endpoint: what the agent's outcome and the host's codex agent say.
    void withoutEndpoint_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<Status>("service");
        QTest::addColumn<QString>("codexAgent");
        QTest::addColumn<bool>("otherHome");
        QTest::addColumn<bool>("qualified");
        QTest::addColumn<Kind>("kind");
        const QString ready = QStringLiteral("ready");
        // Whether the kind is checking or unavailable depends on the row, for example "setup"
        // gives unavailable while "missing" gives checking.
        QTest::newRow("codex agent in setup")
            << State::prepared << Status::enabled << "setup" << false << true << Kind::unavailable;
        QTest::newRow("codex agent missing")
            << State::prepared << Status::enabled << "missing" << false << true << Kind::checking;
        QTest::newRow("no codex agent listed")
            << State::prepared << Status::enabled << "" << false << true << Kind::checking;
        QTest::newRow("the runtime serves another home")
            << State::prepared << Status::enabled << ready << true << true << Kind::checking;
        QTest::newRow("agent found a conflict")
            << State::conflict << Status::enabled << ready << false << true << Kind::unavailable;
        QTest::newRow("agent found no desktop")
            << State::missingDesktop << Status::enabled << ready << false << true << Kind::checking;
        QTest::newRow("awaiting approval")
            << State::prepared << Status::requiresApproval << ready << false << true << Kind::unavailable;
        QTest::newRow("desktop not qualified")
            << State::prepared << Status::enabled << ready << false << false << Kind::unavailable;
    }

    // Sets up the row's conditions, with an instance running without the endpoint, and checks that
    // only the kind changes and that no restart is offered or started.
    void withoutEndpoint()
    {
        QFETCH(State, state);
        QFETCH(Status, service);
        QFETCH(QString, codexAgent);
        QFETCH(bool, otherHome);
        QFETCH(bool, qualified);
        QFETCH(Kind, kind);

        Handoff handoff;
        // Decides whether the installed application qualifies, which the "desktop not qualified"
        // row turns off.
        handoff.signature.staticVerdict = qualified;
        HostController &controller = handoff.make(boundConfiguration(true), service);
        QVERIFY(handoff.knowsSession(state));
        QTRY_COMPARE_WITH_TIMEOUT(controller.codexLoginApprovalNeeded(), service == Status::requiresApproval,
                                  kWait);
        // A row with otherHome reports a runtime home outside the fixture's home, so the endpoint
        // prepared for it is not this one.
        QVERIFY(handoff.online(
            codexAgent, otherHome ? handoff.root.filePath(QStringLiteral("elsewhere/.codex")) : QString()));
        // Codex runs without the endpoint: a restart would be offered if an endpoint were prepared.
        handoff.processes.add(handoff.instance(false, false));
        handoff.refreshDesktop();
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(kind));
        // No endpoint is prepared, so even an instance needing a restart gets no restart offer.
        QVERIFY(!controller.canRestartCodexDesktop());
        controller.restartCodexDesktop(); // not offered: only refreshes
        QVERIFY(!test::HostControllerParts::codex(controller).isRestartingDesktop());
        // The restart call only refreshed: no quit was requested.
        QCOMPARE(handoff.workspace.terminateRequests, 0);
    }

    // A restart of an instance without the endpoint quits it, reopens it once with the endpoint,
    // and ends ready once the reopened instance connects.
    void restartConnects()
    {
        Handoff handoff;
        HostController &controller = handoff.make(boundConfiguration(true), Status::enabled);
        QVERIFY(handoff.knowsSession(State::prepared));
        QVERIFY(handoff.online());
        handoff.processes.add(handoff.instance(false, false));
        handoff.refreshDesktop();
        QVERIFY(controller.canRestartCodexDesktop());
        pid_t reopened = 0;
        // Each open adds an instance launched with the endpoint but not yet connected.
        handoff.workspace.onOpen = [&] { return std::optional(handoff.instance(true, false)); };

        controller.restartCodexDesktop();
        controller.restartCodexDesktop(); // a second request while the first runs starts nothing
        // The clock is stepped until checkingAfterRestart shows, that is, until the old instance
        // has quit and the reopened one is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(
            (handoff.clock.advance(100ms),
             controller.codexDesktopHandoff() == CodexDesktopHandoff(Kind::checkingAfterRestart)),
            kWait);
        // Only one quit and one open although the restart was asked for twice.
        QCOMPARE(handoff.workspace.terminateRequests, 1);
        QCOMPARE(handoff.workspace.opens, 1);
        // After the reopen the table holds only the reopened instance; marking it a socket peer
        // makes it connected.
        for (auto &[pid, process] : handoff.processes.processes) {
            reopened = pid;
            process.socketPeers = {handoff.socket.toUtf8()};
        }
        QVERIFY(reopened != 0);
        QVERIFY(handoff.restartEnds());
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::ready));
        QVERIFY(!controller.canRestartCodexDesktop());
        // Still one open: waiting for the connection opens nothing more.
        QCOMPARE(handoff.workspace.opens, 1);
    }

    // What the hand-off shows from a restart's start to its end: `restarting` at once and through
    // the monitor's refreshes while Codex quits, `checkingAfterRestart` while the reopened
    // instance is awaited, then what the end leaves, and a retry where one is offered.
    void restartingStates_data()
    {
        // Each row gives how the restart ends, the kinds published in order, the failure reason
        // (or -1) and whether a retry is offered at the end.
        QTest::addColumn<int>("ending");
        QTest::addColumn<QList<Kind>>("published");
        QTest::addColumn<int>("failure"); // a Reason, or -1
        QTest::addColumn<bool>("canRestart");
        // Rows that reopen an instance publish restarting and then checkingAfterRestart before
        // their end; rows that cannot reopen or never quit skip checkingAfterRestart.
        const QList<Kind> reopened{Kind::restarting, Kind::checkingAfterRestart};
        QTest::newRow("connects") << int(RestartEnding::connects) << reopened + QList<Kind>{Kind::ready} << -1
                                  << false;
        QTest::newRow("never connects")
            << int(RestartEnding::neverConnects) << reopened + QList<Kind>{Kind::failed}
            << int(Reason::connectionNotConfirmed) << false;
        QTest::newRow("reopened instance quits")
            << int(RestartEnding::reopenedQuits) << reopened + QList<Kind>{Kind::failed}
            << int(Reason::couldNotReopen) << true;
        QTest::newRow("cannot reopen")
            << int(RestartEnding::cannotReopen) << QList<Kind>{Kind::restarting, Kind::failed}
            << int(Reason::couldNotReopen) << true;
        QTest::newRow("never quits") << int(RestartEnding::neverQuits)
                                     << QList<Kind>{Kind::restarting, Kind::failed}
                                     << int(Reason::quitTimedOut) << true;
    }

    // Follows one restart from start to end, recording each change of kind and its retry offer,
    // then checks the end survives later refreshes and, where offered, that a retry ends ready.
    void restartingStates()
    {
        QFETCH(int, ending);
        QFETCH(QList<Kind>, published);
        QFETCH(int, failure);
        QFETCH(bool, canRestart);

        Handoff handoff;
        HostController &controller = handoff.make(boundConfiguration(true), Status::enabled);
        QVERIFY(handoff.knowsSession(State::prepared));
        QVERIFY(handoff.online());
        handoff.processes.add(handoff.instance(false, false));
        handoff.refreshDesktop();
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::needsRestart));
        QVERIFY(controller.canRestartCodexDesktop());

        // Codex takes its time to quit; the reopened instance is as the row says.
        handoff.workspace.quit = test::FakeWorkspace::Quit::ignores;
        // cannotReopen opens nothing; the other endings reopen an instance with the endpoint that
        // is connected only for connects.
        handoff.workspace.onOpen = [&]() -> std::optional<test::FakeProcess> {
            if (RestartEnding(ending) == RestartEnding::cannotReopen)
                return std::nullopt;
            return handoff.instance(true, RestartEnding(ending) == RestartEnding::connects);
        };
        // Each change of kind is recorded once, together with whether a retry was offered at that
        // moment.
        QList<Kind> seen;
        QList<bool> offered;
        connect(&controller, &HostController::changed, this, [&] {
            if (seen.isEmpty() || seen.last() != controller.codexDesktopHandoff().kind()) {
                seen.append(controller.codexDesktopHandoff().kind());
                offered.append(controller.canRestartCodexDesktop());
            }
        });

        controller.restartCodexDesktop();
        // restarting is published at once, before any quit or event processing.
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::restarting));
        QVERIFY(!controller.canRestartCodexDesktop());
        QVERIFY(test::HostControllerParts::codex(controller).isRestartingDesktop());
        // The quit request is sent from the event loop, so the test waits for it.
        QTRY_COMPARE_WITH_TIMEOUT(handoff.workspace.terminateRequests, 1, kWait);
        // Monitor passes while Codex has not quit yet leave the restart's state alone, and so do
        // a second request and a recheck of the hand-off.
        handoff.refreshDesktop();
        controller.restartCodexDesktop();
        handoff.refreshDesktop();
        QVERIFY(test::HostControllerParts::codex(controller).isRestartingDesktop());
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::restarting));
        QVERIFY(!controller.canRestartCodexDesktop());
        QCOMPARE(handoff.workspace.terminateRequests, 1);
        QCOMPARE(seen, QList<Kind>{Kind::restarting});

        // Emptying the table is how the application has quit; in neverQuits it keeps running until
        // the quit wait times out.
        if (RestartEnding(ending) != RestartEnding::neverQuits)
            handoff.processes.processes.clear(); // Codex has quit
        QVERIFY(QTest::qWaitFor(
            [&] {
                // In reopenedQuits the reopened instance disappears as soon as it is awaited,
                // which ends the restart with couldNotReopen.
                if (RestartEnding(ending) == RestartEnding::reopenedQuits &&
                    controller.codexDesktopHandoff() == CodexDesktopHandoff(Kind::checkingAfterRestart))
                    handoff.processes.processes.clear();
                handoff.clock.advance(100ms);
                QCoreApplication::processEvents();
                return !test::HostControllerParts::codex(controller).isRestartingDesktop();
            },
            kWait));
        QCOMPARE(seen, published);
        // Every kind before the last was published with no retry offered; only the end may offer
        // one.
        QVERIFY(std::all_of(offered.cbegin(), offered.cend() - 1, [](bool offer) { return !offer; }));
        const CodexDesktopHandoff expected =
            failure < 0 ? CodexDesktopHandoff(Kind::ready)
                        : CodexDesktopHandoff::failed(
                              CodexDesktopInstallation::RestartFailure::description(Reason(failure)));
        QCOMPARE(controller.codexDesktopHandoff(), expected);
        QCOMPARE(controller.canRestartCodexDesktop(), canRestart);
        // The monitor's next refreshes keep what the end published.
        handoff.refreshDesktop();
        QCOMPARE(controller.codexDesktopHandoff(), expected);
        QCOMPARE(controller.canRestartCodexDesktop(), canRestart);
        if (!canRestart)
            return;

        // The offered retry reopens Codex (after quitting it where it still runs), waits for it and
        // ends ready; the restart's own start is published together with its first wait.
        const int opens = handoff.workspace.opens;
        // For the retry, the quit succeeds and the reopened instance starts with the endpoint,
        // unconnected.
        handoff.workspace.quit = test::FakeWorkspace::Quit::exits;
        handoff.workspace.onOpen = [&] { return std::optional(handoff.instance(true, false)); };
        seen.clear();
        controller.restartCodexDesktop();
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::checkingAfterRestart));
        QCOMPARE(handoff.workspace.opens, opens + 1);
        // Connecting the reopened instance lets the retry end ready.
        for (auto &[pid, process] : handoff.processes.processes)
            process.socketPeers = {handoff.socket.toUtf8()};
        QVERIFY(handoff.restartEnds());
        QCOMPARE(seen, (QList<Kind>{Kind::checkingAfterRestart, Kind::ready}));
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::ready));
        QVERIFY(!controller.canRestartCodexDesktop());
    }

    // Disabling while a restart runs keeps the runtime on; once the restart has ended (never
    // connected, so failed) a second disable switches it off and the hand-off shows unavailable.
    void disablingWaitsForTheRestart()
    {
        Handoff handoff;
        HostController &controller = handoff.make(boundConfiguration(true), Status::enabled);
        QVERIFY(handoff.knowsSession(State::prepared));
        QVERIFY(handoff.online());
        handoff.processes.add(handoff.instance(false, false));
        handoff.refreshDesktop();
        // The reopened instance never connects, so the restart ends with connectionNotConfirmed.
        handoff.workspace.onOpen = [&] { return std::optional(handoff.instance(true, false)); };
        controller.restartCodexDesktop();
        QVERIFY(test::HostControllerParts::codex(controller).isRestartingDesktop());
        controller.disableCodexHandoff();
        QVERIFY(controller.configuration().codexLocalRuntime);
        QVERIFY(handoff.restartEnds()); // never connects
        QCOMPARE(controller.codexDesktopHandoff(),
                 CodexDesktopHandoff::failed(
                     CodexDesktopInstallation::RestartFailure::description(Reason::connectionNotConfirmed)));
        controller.disableCodexHandoff();
        QVERIFY(!controller.configuration().codexLocalRuntime);
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::unavailable));
    }

    // A quit asked for while the restart runs keeps the service and holds back the termination
    // reply until the restart has ended.
    void quitWaitsForTheRestart()
    {
        Handoff handoff;
        HostController &controller = handoff.make(boundConfiguration(true), Status::enabled);
        bool replied = false;
        // The reply is recorded only, so the test sees when the controller lets the termination
        // proceed.
        controller.setTerminationReply([&] { replied = true; });
        QVERIFY(handoff.knowsSession(State::prepared));
        QVERIFY(handoff.online());
        handoff.processes.add(handoff.instance(false, false));
        handoff.refreshDesktop();
        handoff.workspace.onOpen = [&] { return std::optional(handoff.instance(true, false)); };
        controller.restartCodexDesktop();
        QTRY_VERIFY_WITH_TIMEOUT(
            (handoff.clock.advance(100ms),
             controller.codexDesktopHandoff() == CodexDesktopHandoff(Kind::checkingAfterRestart)),
            kWait);

        // true means the quit waits for a stop instead of finishing at once.
        QVERIFY(controller.quitWhenStopped());
        // The service is left alone while Codex restarts.
        QVERIFY(controller.hasService());
        QVERIFY(!controller.isStopping());
        QVERIFY(!replied);
        // Connecting the reopened instance lets the restart end ready, after which the held quit
        // goes on.
        for (auto &[pid, process] : handoff.processes.processes)
            process.socketPeers = {handoff.socket.toUtf8()};
        QVERIFY(handoff.restartEnds());
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::ready));
        // Then the quit goes on: the service stops and the termination may proceed.
        QVERIFY(controller.isStopping() || !controller.hasService());
        QTRY_VERIFY_WITH_TIMEOUT(replied, kWait);
        QVERIFY(!controller.hasService());
    }

    // While the service reports starting, a configuration change sends no reloadCodex; the reload
    // is sent exactly once after the service is online.
    void reloadWaitsWhileStarting()
    {
        Handoff handoff;
        HostConfiguration configuration = boundConfiguration(false);
        configuration.codexBin = handoff.codex;
        HostController &controller = handoff.make(configuration, Status::enabled);
        // The service reports starting and, because the scenario holds only this entry, keeps
        // reporting it until the scenario is cleared.
        const QJsonObject starting{{QStringLiteral("state"), QStringLiteral("starting")}};
        const QJsonObject online{{QStringLiteral("state"), QStringLiteral("online")}};
        test::writeFile(
            handoff.scenario,
            QJsonDocument(QJsonObject{{QStringLiteral("status"),
                                       QJsonArray{QJsonObject{{QStringLiteral("afterMs"), 0},
                                                              {QStringLiteral("status"), starting}}}}})
                .toJson());
        controller.start();
        QVERIFY(QTest::qWaitFor(
            [&] {
                handoff.poll();
                // Waits only until a status is known, which here is starting.
                return controller.status().has_value();
            },
            kWait));
        controller.enableCodexHandoff(); // changes the configuration while the service starts
        QVERIFY(controller.configuration().codexLocalRuntime);
        // Nothing was sent while it starts: a request sent after the switch arrives first.
        controller.checkOptionalAgent(AutomaticAgent::workbuddy);
        QVERIFY(QTest::qWaitFor(
            [&] { return test::readFile(handoff.data->log()).contains("received \"checkOptionalAgent\""); },
            kWait));
        QVERIFY(!test::readFile(handoff.data->log()).contains("received \"reloadCodex\""));
        // Empties the scenario so the service no longer reports starting, and writes an online
        // status, private to the owner, into the status file.
        test::writeFile(handoff.scenario, "{}");
        AppData::writePrivate(QJsonDocument(online).toJson(), handoff.data->status(), 0600);
        const auto sent = [&] {
            return test::readFile(handoff.data->log()).contains("received \"reloadCodex\"");
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                handoff.poll();
                return sent();
            },
            kWait));
        // The held reload is sent exactly once, not once per pass.
        QCOMPARE(test::readFile(handoff.data->log()).count("received \"reloadCodex\""), 1);
    }

    // A recheck runs the agent once more, records prepared and sends reloadCodex; once the
    // connection is paused and the service gone, a recheck runs nothing.
    void recheckPreparesCodexAgain()
    {
        Handoff handoff;
        HostConfiguration configuration = boundConfiguration(true);
        configuration.codexBin = handoff.codex;
        HostController &controller = handoff.make(configuration, Status::enabled);
        QVERIFY(handoff.knowsSession(State::conflict));
        QVERIFY(handoff.online());
        // The start-up pass of the started service has switched the hand-off on (one run of its own).
        QTRY_VERIFY_WITH_TIMEOUT(!test::HostControllerParts::codex(controller).loginRunning(), kWait);
        // The runs so far, including the start-up pass's own run, so only the recheck's run is
        // counted.
        const int before = handoff.helperRuns();
        qputenv("VELTRANO_TEST_HELPER_STATE", "prepared");
        bool everBusy = false; // published once the agent has started
        connect(&controller, &HostController::changed, this,
                [&] { everBusy = everBusy || controller.codexLoginBusy(); });
        // The recheck launches the agent synchronously, so it is running right after the call.
        controller.recheckCodex();
        QVERIFY(test::HostControllerParts::codex(controller).loginRunning());
        QTRY_VERIFY_WITH_TIMEOUT(everBusy, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!test::HostControllerParts::codex(controller).loginRunning(), kWait);
        QVERIFY(!controller.codexLoginBusy());
        QCOMPARE(handoff.helperRuns(), before + 1);
        QCOMPARE(controller.codexLoginState(), OptionalState(State::prepared));
        const auto sent = [&] {
            return test::readFile(handoff.data->log()).contains("received \"reloadCodex\"");
        };
        QTRY_VERIFY_WITH_TIMEOUT(sent(), kWait);
        // with the service paused nothing is prepared
        controller.pauseConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.hasService(), kWait);
        controller.recheckCodex();
        QVERIFY(!controller.hasService());
        QVERIFY(!controller.codexLoginBusy());
        QCOMPARE(handoff.helperRuns(), before + 1);
    }

    void optedOut_data()
    {
        // Each row gives the user's opt-out default, whether the runtime is on, the record on disk
        // (empty for none), and the opt-out expected.
        QTest::addColumn<bool>("userDefault");
        QTest::addColumn<bool>("runtimeOn");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("optedOut");
        // A disabled record from another session: it counts only while the runtime is off.
        const QByteArray disabledElsewhere = "{\"session\":\"other:c9\",\"state\":\"disabled\"}";
        QTest::newRow("user default") << true << true << QByteArray() << true;
        QTest::newRow("off, agent recorded disabled in any session")
            << false << false << disabledElsewhere << true;
        QTest::newRow("on, agent recorded disabled") << false << true << disabledElsewhere << false;
        QTest::newRow("off, another outcome")
            << false << false << QByteArray("{\"session\":\"x:c1\",\"state\":\"conflict\"}") << false;
        // An unreadable record does not count as an opt-out.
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
        // The opt-out is decided from the defaults, the configuration and the record as found when
        // the controller is made, so both are written before make.
        handoff.make(boundConfiguration(runtimeOn), Status::notRegistered);
        QCOMPARE(handoff.controller->codexHandoffOptedOut(), optedOut);
    }
};

// Runs the tests under a QCoreApplication, with no GUI, as the controller needs only the event
// loop.
QTEST_GUILESS_MAIN(TestHostCodexHandoff)
#include "tst_host_codex_handoff.moc"
