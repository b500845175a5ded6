// The Codex hand-off alone over a fake service side: switching it on and off, what is saved, what
// is published and what is asked of the agent's registration.
#include "app/host/CodexHandoff.h"

#include "FakeHostServiceAccess.h"
#include "platform/UserDefaults.h"
#include "support/FakeApplicationServices.h"
#include "support/FakeLoginAgentService.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace veltrano;
using namespace std::chrono_literals;
using Status = LoginAgentService::Status;
Q_DECLARE_METATYPE(veltrano::LoginAgentService::Status)

namespace {

// User-defaults key for opting out of the hand-off. Switching on with Codex found clears it.
// Switching on with nothing installed leaves it set. Switching off always leaves it true.
const QString kOptedOutKey = QStringLiteral("codexAutomaticConnectionDisabled");
// Time one registration takes on the fixture clock. The "registering" rows advance the clock by
// exactly this to let the earlier registration end.
constexpr auto kRegistrationTakes = 10s;

// Where the Codex tool or desktop application is found.
enum class Installed { nothing, tool, desktop };

} // namespace

// Registered as a metatype so the data columns of switching can carry where Codex is installed.
Q_DECLARE_METATYPE(Installed)

namespace {

// Makes the parent directories, then writes a bare shell stub with owner-only read, write and
// execute, so the path counts as an executable program.
void writeExecutable(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    test::writeFile(path, "#!/bin/sh\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A home holding the default data directory, an official Veltrano bundle without the login agent,
// a Codex desktop bundle the registry finds when asked to, and the part over a fake service side.
struct Part {
    // Captured in the member initialiser, before the constructor body replaces HOME, so the
    // destructor can put the caller's value back.
    QByteArray savedHome = qgetenv("HOME");
    test::ControllerFixture fixture;
    QString home = fixture.directory.filePath(QStringLiteral("home"));
    QString bundle = fixture.directory.filePath(QStringLiteral("Veltrano.app"));
    QString codexBundle = fixture.directory.filePath(QStringLiteral("Codex.app"));
    QString codexTool = fixture.directory.filePath(QStringLiteral("tools/codex"));
    test::FakeApplicationRegistry registry;
    test::FakeProcessInspection processes;
    test::FakeCodeSignature signature;
    test::FakeWorkspace workspace{processes};
    // The fake host is owned here. The login service fake is handed to the part, and only a raw
    // pointer is kept in `service`.
    std::unique_ptr<test::FakeHostServiceAccess> host;
    test::FakeLoginAgentService *service = nullptr;
    // Declared after the fakes it points at, so it is destroyed before them; the destructor also
    // resets it explicitly before HOME is restored.
    std::unique_ptr<CodexHandoff> part;

    // Passing false keeps the fixture's own data directory instead of the default one; this is how
    // the "moved data directory" row is built.
    explicit Part(bool defaultDirectory = true)
    {
        // HOME points into the temporary directory before AppData::defaultDirectory() is called,
        // so the default data directory is resolved under this home.
        qputenv("HOME", QFile::encodeName(home));
        if (defaultDirectory) {
            fixture.data = AppData(AppData::defaultDirectory());
            fixture.data.prepare();
        }
        // The Veltrano bundle enables the desktop hand-off in its plist but never receives the
        // login agent executable; the "agent missing from the bundle" row depends on that absence.
        test::writeInfoPlist(bundle,
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.veltrano.macos")},
                              {QStringLiteral("CFBundleExecutable"), QStringLiteral("Veltrano")}},
                             "<key>VeltranoCodexDesktopHandoffEnabled</key><true/>");
        test::writeInfoPlist(codexBundle,
                             {{QStringLiteral("CFBundleIdentifier"), CodexDesktopInstallation::identifier},
                              {QStringLiteral("CFBundleExecutable"), QStringLiteral("Codex")},
                              {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("26.1201.41126")},
                              {QStringLiteral("CFBundleVersion"), QStringLiteral("33981")}});
        writeExecutable(codexBundle + QStringLiteral("/Contents/MacOS/Codex"));
        writeExecutable(codexTool);

        // The fake host starts from a bound account's configuration.
        host = std::make_unique<test::FakeHostServiceAccess>(fixture, bundle);
        host->configurationValue = test::boundConfiguration();
        // The `..` is deliberate: switching expects every saved configuration that is on to hold
        // "/tmp/codex-home". So "/tmp/elsewhere/../codex-home" must come out normalised.
        host->environment.insert(QStringLiteral("CODEX_HOME"),
                                 QStringLiteral("/tmp/elsewhere/../codex-home"));
        part = std::make_unique<CodexHandoff>(*host);
        auto fake = std::make_unique<test::FakeLoginAgentService>();
        fake->clock = &fixture.clock;
        // Every successful registration ends awaiting the user's approval, which is why switching
        // expects approvalNeeded exactly when a registration happened.
        fake->statusAfterRegister = Status::requiresApproval;
        // The raw pointer is taken before the move, after which `fake` is empty.
        service = fake.get();
        part->setLoginService(std::move(fake));
        CodexDesktopServices services;
        services.registry = &registry;
        services.processes = &processes;
        services.signature = &signature;
        services.workspace = &workspace;
        services.clock = &fixture.clock;
        services.home = home;
        // Every desktop collaborator is a fake sharing the fixture clock, so desktop checks
        // advance only when a test advances that clock.
        part->setDesktopServices(std::move(services));
    }

    ~Part()
    {
        part.reset();
        qputenv("HOME", savedHome);
    }

    void install(Installed installed)
    {
        // Both places are cleared first, so each call replaces the previous installation;
        // Installed::nothing leaves neither the tool nor the desktop bundle findable.
        host->executables.remove(Agent::codex);
        registry.path.reset();
        if (installed == Installed::tool)
            host->executables.insert(Agent::codex, codexTool);
        else if (installed == Installed::desktop)
            registry.path = codexBundle;
    }

    // Runs the calls the part queued for the event loop; nothing here waits on time.
    static void settle()
    {
        // Several rounds let calls queued by earlier queued calls run too. A chain longer than
        // eight rounds would still be pending when the checks run.
        for (int i = 0; i < 8; ++i)
            QCoreApplication::processEvents();
    }

    // One entry per saved configuration, in the order they were saved, holding only its
    // codexLocalRuntime switch.
    QList<bool> savedSwitches() const
    {
        QList<bool> switches;
        for (const HostConfiguration &configuration : host->saved)
            switches.append(configuration.codexLocalRuntime);
        return switches;
    }
};

} // namespace

class TestCodexHandoff : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Switching, with the Codex tool, its desktop application or neither installed, the service
    // running or not, and the registration of an earlier switch on still under way.
    void switching_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<Installed>("installed");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("inFlight");
        QTest::addColumn<QList<bool>>("saved"); // the hand-off in each saved configuration
        // Expected number of service starts counted by the fake host.
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("registrations");
        QTest::addColumn<int>("unregistrations");
        QTest::addColumn<bool>("approvalNeeded");
        // Expected opt-out, checked both through the part and in the stored default.
        QTest::addColumn<bool>("optedOut");
        const QList<std::pair<Installed, const char *>> places = {
            {Installed::tool, "tool"}, {Installed::desktop, "desktop"}, {Installed::nothing, "nothing"}};
        // Two switch directions, three installations, running or stopped, registering or not: 24
        // rows, named like "on, tool, stopped, registering".
        for (const bool on : {true, false}) {
            for (const auto &[installed, place] : places) {
                for (const bool running : {true, false}) {
                    for (const bool inFlight : {false, true}) {
                        const QByteArray name = QByteArray(on ? "on" : "off") + ", " + place +
                                                (running ? ", running" : ", stopped") +
                                                (inFlight ? ", registering" : "");
                        // The earlier switch on (made while Codex was there) started a stopped service.
                        const int earlierStarts = inFlight && !running ? 1 : 0;
                        if (on) {
                            // Switched on at once, or kept until the registration ends, then
                            // registered once; with nothing installed it is refused.
                            const bool refused = installed == Installed::nothing;
                            // Worked case: "on, nothing, registering". The earlier switch on, made
                            // with the tool installed, is still applied when its registration
                            // ends. So one {true} save and one registration happen, while optedOut
                            // stays true. Without a registration under way, nothing is saved and
                            // nothing registers.
                            const bool applies = !refused || inFlight;
                            // A start is expected only when the switch is applied and the service
                            // is stopped.
                            QTest::newRow(name.constData()) << on << installed << running << inFlight
                                                            << (applies ? QList<bool>{true} : QList<bool>{})
                                                            << (applies && !running ? 1 : 0)
                                                            << (applies ? 1 : 0) << 0 << applies << refused;
                        } else {
                            // Switched off whatever is installed; once a registration runs, only
                            // after it, and then unregistered.
                            QTest::newRow(name.constData())
                                << on << installed << running << inFlight << QList<bool>{false}
                                << earlierStarts << (inFlight ? 1 : 0) << 1 << false << true;
                        }
                    }
                }
            }
        }
    }
    void switching()
    {
        QFETCH(bool, on);
        QFETCH(Installed, installed);
        QFETCH(bool, running);
        QFETCH(bool, inFlight);
        QFETCH(QList<bool>, saved);
        QFETCH(int, starts);
        QFETCH(int, registrations);
        QFETCH(int, unregistrations);
        QFETCH(bool, approvalNeeded);
        QFETCH(bool, optedOut);

        // A fresh fixture per row, so no HOME, defaults or fake state leaks between rows.
        Part fixture;
        test::FakeHostServiceAccess &host = *fixture.host;
        CodexHandoff &part = *fixture.part;
        host.service = running;
        // Switching on starts from off, switching off from on, the agent registered and awaiting
        // the user's approval.
        host.configurationValue.codexLocalRuntime = !on;
        // Switching off starts from a configuration with a runtime home set. The save must clear
        // it to nullopt, which is checked below.
        if (!on) {
            host.configurationValue.codexLocalRuntimeHome = QStringLiteral("/srv/codex");
            fixture.service->current = Status::requiresApproval;
            // The refresh reads the fake's requiresApproval status, so the part starts off
            // awaiting approval.
            part.refreshLoginSetup();
            Part::settle();
            QVERIFY(part.loginApprovalNeeded());
        } else {
            // Set before switching on, so each row shows whether enabling clears the opt-out or
            // keeps it.
            fixture.fixture.defaults->setBool(kOptedOutKey, true);
        }

        if (inFlight) {
            fixture.service->current = Status::notRegistered;
            // With the service not registered, the earlier enable starts a registration that stays
            // open until the clock passes ten seconds.
            fixture.service->registerTakes = kRegistrationTakes;
            fixture.install(Installed::tool);
            part.enable();
            // The registration begins inside enable() itself, before any event processing.
            QCOMPARE(fixture.service->registrations, 1);
            if (on) {
                // From the earlier switch; the one below finds it on.
                fixture.fixture.defaults->setBool(kOptedOutKey, true);
            }
        }
        // Counted after the earlier switch, so the check below sees only what the second switch
        // saved.
        const qsizetype savedBefore = host.saved.size();
        fixture.install(installed);
        if (on)
            part.enable();
        else
            part.disable();
        if (inFlight) {
            // Kept until the registration has ended.
            QCOMPARE(host.saved.size(), savedBefore);
            fixture.fixture.clock.advance(kRegistrationTakes);
        }
        Part::settle();

        QCOMPARE(fixture.savedSwitches(), saved);
        // Saved homes follow the switch: the normalised CODEX_HOME when on, cleared when off.
        for (const HostConfiguration &configuration : std::as_const(host.saved)) {
            QCOMPARE(configuration.codexLocalRuntimeHome,
                     configuration.codexLocalRuntime ? std::optional(QStringLiteral("/tmp/codex-home"))
                                                     : std::nullopt);
        }
        // No save in any row asks the service to restart.
        QVERIFY(!host.savedWithRestart.contains(true));
        QCOMPARE(host.starts, starts);
        QCOMPARE(fixture.service->registrations, registrations);
        QCOMPARE(fixture.service->unregistrations, unregistrations);
        QCOMPARE(part.loginApprovalNeeded(), approvalNeeded);
        QCOMPARE(part.optedOut(), optedOut);
        QCOMPARE(fixture.fixture.defaults->boolValue(kOptedOutKey).value_or(false), optedOut);
        QCOMPARE(part.loginProblem(), std::optional<QString>());
        QVERIFY(!part.loginRunning());
        QVERIFY(!part.loginBusy());
        QCOMPARE(part.loginState(), std::optional<CodexLoginState::State>());
        if (!on)
            QCOMPARE(part.desktopHandoff().kind(), CodexDesktopHandoff::Kind::unavailable);
        QCOMPARE(host.problemValue, std::optional<QString>());
    }

    // Switching on where it cannot go as far as the agent.
    void enablingProblems_data()
    {
        QTest::addColumn<bool>("defaultDirectory");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("registerFails");
        QTest::addColumn<Status>("afterFailure");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("registrations");
        QTest::addColumn<bool>("approvalNeeded");
        QTest::addColumn<QString>("problem");
        // Registration fails and the status stays notRegistered: the configuration is still saved
        // and the service started, and the registration error becomes the login problem.
        QTest::newRow("registration fails")
            << true << true << false << Status::notRegistered << true << Status::notRegistered << true << 1
            << 1 << false << QStringLiteral("无法注册 Codex 登录助手。请检查 Veltrano 安装。");
        // Registration fails but the status then reads requiresApproval: no problem is reported,
        // only the approval request.
        QTest::newRow("registration fails awaiting approval")
            << true << true << false << Status::notRegistered << true << Status::requiresApproval << true << 1
            << 1 << true << QString();
        // Already enabled, so no registration is attempted. The bundle lacks the agent executable,
        // which is reported as a problem.
        QTest::newRow("registered, the agent missing from the bundle")
            << true << true << false << Status::enabled << false << Status::enabled << true << 1 << 0 << false
            << QStringLiteral("Veltrano 安装包中缺少 Codex 登录助手。");
        // A data directory other than the default skips registration and reports the agent as
        // unavailable for this installation.
        QTest::newRow("moved data directory")
            << false << true << false << Status::notRegistered << false << Status::enabled << true << 1 << 0
            << false << QStringLiteral("此安装的 Codex 桌面登录助手不可用。");
        // Signed out or stopping: nothing is saved, started or registered, and no problem is
        // reported.
        QTest::newRow("signed out") << true << false << false << Status::notRegistered << false
                                    << Status::enabled << false << 0 << 0 << false << QString();
        QTest::newRow("service stopping") << true << true << true << Status::notRegistered << false
                                          << Status::enabled << false << 0 << 0 << false << QString();
    }
    void enablingProblems()
    {
        QFETCH(bool, defaultDirectory);
        QFETCH(bool, connected);
        QFETCH(bool, stopping);
        QFETCH(Status, status);
        QFETCH(bool, registerFails);
        QFETCH(Status, afterFailure);
        QFETCH(bool, saved);
        QFETCH(int, starts);
        QFETCH(int, registrations);
        QFETCH(bool, approvalNeeded);
        QFETCH(QString, problem);

        Part fixture(defaultDirectory);
        test::FakeHostServiceAccess &host = *fixture.host;
        host.connected = connected;
        host.stopping = stopping;
        // The tool is installed in every row, so each failure below comes from the service side,
        // not from a missing Codex.
        fixture.install(Installed::tool);
        fixture.service->current = status;
        fixture.service->registerFails = registerFails;
        fixture.service->statusAfterFailure = afterFailure;
        fixture.part->enable();
        Part::settle();

        QCOMPARE(fixture.savedSwitches(), saved ? QList<bool>{true} : QList<bool>{});
        QCOMPARE(host.starts, starts);
        QCOMPARE(fixture.service->registrations, registrations);
        // Switching on never unregisters, even when registration fails.
        QCOMPARE(fixture.service->unregistrations, 0);
        QCOMPARE(fixture.part->loginApprovalNeeded(), approvalNeeded);
        QCOMPARE(fixture.part->loginProblem().value_or(QString()), problem);
        QVERIFY(!fixture.part->loginRunning());
    }

    // The status monitor's passes look at the desktop application again only once its check is due.
    void desktopCheckedWhenDue()
    {
        // Traced on the fixture clock. Refreshing puts the hand-off into checking. At 1s neither
        // the monitor pass nor refreshDesktopWhenDue changes it. At 2s the pass finds the host
        // disconnected and publishes unavailable. After reconnecting, 3s is still not due and 4s
        // starts checking again.
        Part fixture;
        test::FakeHostServiceAccess &host = *fixture.host;
        CodexHandoff &part = *fixture.part;
        host.configurationValue.codexLocalRuntime = true;
        host.service = true;
        fixture.install(Installed::desktop);
        part.refreshDesktopConnection();
        QCOMPARE(part.desktopHandoff().kind(), CodexDesktopHandoff::Kind::checking);

        host.connected = false;
        fixture.fixture.clock.advance(1s);
        part.monitorPass();
        part.refreshDesktopWhenDue();
        QCOMPARE(part.desktopHandoff().kind(), CodexDesktopHandoff::Kind::checking);
        fixture.fixture.clock.advance(1s);
        part.monitorPass();
        QCOMPARE(part.desktopHandoff().kind(), CodexDesktopHandoff::Kind::unavailable);
        // No restart is offered while the hand-off is unavailable.
        QVERIFY(!part.canRestartDesktop());

        host.connected = true;
        fixture.fixture.clock.advance(1s);
        part.refreshDesktopWhenDue();
        QCOMPARE(part.desktopHandoff().kind(), CodexDesktopHandoff::Kind::unavailable);
        fixture.fixture.clock.advance(1s);
        part.refreshDesktopWhenDue();
        QCOMPARE(part.desktopHandoff().kind(), CodexDesktopHandoff::Kind::checking);
    }

    // Looking at Codex again starts a stopped service and, with the hand-off on, goes through
    // switching it on again.
    void recheck_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("registrations");
        QTest::newRow("on, stopped") << true << false << true << 1 << 1;
        QTest::newRow("on, running") << true << true << true << 0 << 1;
        QTest::newRow("off, stopped") << false << false << true << 1 << 0;
        QTest::newRow("off, running") << false << true << true << 0 << 0;
        // Signed out, the recheck neither starts the service nor goes through switching on.
        QTest::newRow("signed out") << true << false << false << 0 << 0;
    }
    void recheck()
    {
        QFETCH(bool, on);
        QFETCH(bool, running);
        QFETCH(bool, connected);
        QFETCH(int, starts);
        QFETCH(int, registrations);
        Part fixture;
        test::FakeHostServiceAccess &host = *fixture.host;
        host.configurationValue.codexLocalRuntime = on;
        host.service = running;
        host.connected = connected;
        fixture.install(Installed::tool);
        // Rechecking never saves a configuration and reports no problem in any row, checked below.
        fixture.part->recheck();
        Part::settle();
        QCOMPARE(host.starts, starts);
        QCOMPARE(fixture.service->registrations, registrations);
        QVERIFY(host.saved.isEmpty());
        QCOMPARE(fixture.part->loginProblem(), std::optional<QString>());
    }
};

// No GUI application is needed. The QCoreApplication it creates is what Part::settle's
// processEvents drains.
QTEST_GUILESS_MAIN(TestCodexHandoff)
#include "tst_codex_handoff.moc"
