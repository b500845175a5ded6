// The Codex desktop hand-off end to end, with real processes only: the host controller runs the
// real VeltranoCodexLogin, whose pass runs the stand-in runtime script, which starts its
// app-server on the Unix socket and lets the agent set the endpoint in the (fake) user manager;
// the controller restarts a fake Codex desktop bundle through the real Workspace, the new
// instance really connects to the socket, and the hand-off becomes ready. Only the agent's
// registration is a fake. Needs a normal user (the agent and the process inspection refuse root).
#include "HostControllerFixture.h"
#include "HostControllerParts.h"
#include "app/host/HostController.h"

#include "platform/ProcessInspection.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "support/FakeClock.h"
#include "support/FakeLoginAgentService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace veltrano;
using namespace std::chrono_literals;
using Kind = CodexDesktopHandoff::Kind;
using State = CodexLoginState::State;
using OptionalState = std::optional<State>;

namespace {

using test::kAccount;
const QString kCodexIdentifier = QStringLiteral("com.openai.codex");
const QList<QByteArray> kVariables = {"HOME", "PATH", "CODEX_HOME", "VELTRANO_APPLICATION_DIRS",
                                      "VELTRANO_STANDIN_SCENARIO"};

void writeExecutable(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    test::writeFile(path, text);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QCoro::Task<void> take(QCoro::Task<std::optional<RunningApplication>> &task,
                       std::optional<RunningApplication> &value)
{
    value = co_await task;
}

} // namespace

class TestCodexHandoffEndToEnd : public QObject {
    Q_OBJECT

    QList<std::optional<QByteArray>> m_saved;
    // Short, so that the control socket's path fits a socket address.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_home;
    QString m_bundle;
    QString m_codexBundle;
    QString m_state;
    QString m_socket;

    QString endpoint() const
    {
        return *CodexLoginState::endpoint(m_socket, m_home + QStringLiteral("/.codex"));
    }

    // What the fake user manager holds for `name`.
    std::optional<QString> managerVariable(const QString &name) const
    {
        for (const QByteArray &line : test::readFile(m_state + QStringLiteral("/env")).split('\n')) {
            if (line.startsWith(name.toUtf8() + '='))
                return QString::fromUtf8(line.mid(name.size() + 1));
        }
        return std::nullopt;
    }

    std::vector<RunningApplication> codexInstances() const
    {
        return ProcessInspection::system().runningApplications(kCodexIdentifier);
    }

    // The default data directory, prepared, holding the configuration of a bound account.
    AppData boundData() const
    {
        AppData data(AppData::defaultDirectory());
        data.prepare();
        test::writeFile(data.configuration(), QJsonDocument(test::boundConfiguration().encode()).toJson());
        return data;
    }

    // The app-server the runtime script started, from the pid file it writes beside its socket.
    pid_t appServer() const
    {
        const QString pidFile = QFileInfo(m_socket).path() + QStringLiteral("/app-server-control.pid");
        return QFileInfo::exists(pidFile) ? pid_t(test::readFile(pidFile).trimmed().toInt()) : 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (::getuid() == 0)
            QSKIP("the login agent and the process inspection refuse root; run as the test user");
        QVERIFY(QFileInfo::exists(test::bundlePath() + QStringLiteral("/Contents/MacOS/VeltranoCodexLogin")));
        QVERIFY(QFileInfo(QStringLiteral(FAKE_CODEX_DESKTOP)).isExecutable());
    }

    void init()
    {
        m_saved.clear();
        for (const QByteArray &name : kVariables)
            m_saved.append(qEnvironmentVariableIsSet(name.constData())
                               ? std::optional(qgetenv(name.constData()))
                               : std::nullopt);
        m_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ce-XXXXXX"));
        QVERIFY(m_root->isValid());
        const QString root = QFileInfo(m_root->path()).canonicalFilePath();
        m_home = root + QStringLiteral("/h");
        m_bundle = root + QStringLiteral("/Veltrano.app");
        m_codexBundle = root + QStringLiteral("/apps/Codex.app");
        m_state = root + QStringLiteral("/state");
        m_socket = m_home + QStringLiteral("/.codex/app-server-control/app-server-control.sock");
        const QString bin = root + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(m_home));
        QVERIFY(QDir().mkpath(m_state));

        // Our bundle: the real agent and the real host scripts.
        test::writeInfoPlist(m_bundle,
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.veltrano.macos")},
                              {QStringLiteral("CFBundleExecutable"), QStringLiteral("Veltrano")},
                              {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")},
                              {QStringLiteral("CFBundleVersion"), QStringLiteral("1")}},
                             "<key>VeltranoCodexDesktopHandoffEnabled</key><true/>");
        const QString agent = m_bundle + QStringLiteral("/Contents/MacOS/VeltranoCodexLogin");
        QVERIFY(QDir().mkpath(QFileInfo(agent).path()));
        QVERIFY(
            QFile::copy(test::bundlePath() + QStringLiteral("/Contents/MacOS/VeltranoCodexLogin"), agent));
        QFile::setPermissions(agent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString scripts = test::bundlePath() + QStringLiteral("/Contents/Resources/host");
        const QString host = m_bundle + QStringLiteral("/Contents/Resources/host");
        QVERIFY(QDir().mkpath(host));
        for (const QString &name : QDir(scripts).entryList({QStringLiteral("*.mjs")}, QDir::Files))
            QVERIFY(QFile::copy(scripts + QLatin1Char('/') + name, host + QLatin1Char('/') + name));

        // The one qualified build of the Codex desktop application, its main executable a real
        // program that connects where CODEX_APP_SERVER_WS_URL says.
        test::writeInfoPlist(m_codexBundle,
                             {{QStringLiteral("CFBundleIdentifier"), kCodexIdentifier},
                              {QStringLiteral("CFBundleExecutable"), QStringLiteral("Codex")},
                              {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("26.1201.41126")},
                              {QStringLiteral("CFBundleVersion"), QStringLiteral("33981")}});
        QVERIFY(QDir().mkpath(m_codexBundle + QStringLiteral("/Contents/Resources")));
        QVERIFY(QDir().mkpath(m_codexBundle + QStringLiteral("/Contents/MacOS")));
        QVERIFY(QFile::copy(QStringLiteral(FAKE_CODEX_DESKTOP),
                            m_codexBundle + QStringLiteral("/Contents/MacOS/Codex")));
        QFile::setPermissions(m_codexBundle + QStringLiteral("/Contents/MacOS/Codex"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // No systemd-run on PATH: the workspace starts applications itself with the manager's
        // environment, which the fake systemctl keeps in a file.
        writeExecutable(bin + QStringLiteral("/systemctl"),
                        "#!/bin/sh\nPATH=/usr/bin:/bin\nstate='" + QFile::encodeName(m_state) +
                            "'\n"
                            "case \"$2\" in\n"
                            "show-environment) exec cat \"$state/env\";;\n"
                            "set-environment) name=${3%%=*}; grep -v \"^$name=\" \"$state/env\" > "
                            "\"$state/env.new\"; echo \"$3\" >> \"$state/env.new\"; "
                            "mv \"$state/env.new\" \"$state/env\";;\n"
                            "unset-environment) grep -v \"^$3=\" \"$state/env\" > \"$state/env.new\"; "
                            "mv \"$state/env.new\" \"$state/env\";;\n"
                            "*) exit 1;;\n"
                            "esac\n");
        writeExecutable(
            bin + QStringLiteral("/loginctl"),
            "#!/bin/sh\ncase \"$1\" in\n show-user) echo c2;;\n show-session) echo x11;;\nesac\n");
        writeExecutable(bin + QStringLiteral("/codex"), "#!/bin/sh\n");
        test::writeFile(m_state + QStringLiteral("/env"),
                        "HOME=" + QFile::encodeName(m_home) + "\nPATH=/usr/bin:/bin\n");

        // The stand-in service reports the local runtime on the socket the runtime script serves.
        const QJsonObject status{
            {QStringLiteral("state"), QStringLiteral("online")},
            {QStringLiteral("codexLocalRuntime"), true},
            {QStringLiteral("codexHome"), m_home + QStringLiteral("/.codex")},
            {QStringLiteral("codexSocketPath"), m_socket},
            {QStringLiteral("agents"),
             QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("codex")},
                                    {QStringLiteral("name"), QStringLiteral("Codex")},
                                    {QStringLiteral("status"), QStringLiteral("ready")}}}}};
        const QString scenario = m_state + QStringLiteral("/scenario.json");
        test::writeFile(
            scenario,
            QJsonDocument(QJsonObject{{QStringLiteral("status"),
                                       QJsonArray{QJsonObject{{QStringLiteral("afterMs"), 0},
                                                              {QStringLiteral("status"), status}}}}})
                .toJson());

        qputenv("HOME", QFile::encodeName(m_home));
        qputenv("PATH", QFile::encodeName(bin));
        qunsetenv("CODEX_HOME");
        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(root + QStringLiteral("/apps")));
        qputenv("VELTRANO_STANDIN_SCENARIO", QFile::encodeName(scenario));
    }

    void cleanup()
    {
        for (const RunningApplication &instance : codexInstances())
            ::kill(instance.pid, SIGKILL);
        if (const pid_t server = appServer(); server > 0)
            ::kill(server, SIGTERM);
        for (qsizetype i = 0; i < kVariables.size(); ++i) {
            if (m_saved[i])
                qputenv(kVariables[i].constData(), *m_saved[i]);
            else
                qunsetenv(kVariables[i].constData());
        }
        m_root.reset();
    }

    void agentRuntimeAndDesktopReachReady()
    {
        // Codex already runs, opened before the endpoint existed.
        auto opening = Workspace::system().openApplication(m_codexBundle, {});
        QVERIFY(test::finishes(opening));
        std::optional<RunningApplication> first;
        take(opening, first); // a ready task completes at once
        QVERIFY(first);

        const AppData data = boundData();
        QVERIFY(data.directory().startsWith(m_home + QLatin1Char('/')));
        UserDefaults defaults(m_root->filePath(QStringLiteral("defaults.json")));
        test::FakeClock clock;
        HostController controller(data, Bundle(m_bundle), defaults, clock);
        auto service = std::make_unique<test::FakeLoginAgentService>();
        service->current = LoginAgentService::Status::enabled; // registered earlier: runs directly
        controller.setCodexLoginService(std::move(service));
        controller.setAccountAccess(kAccount);
        QList<Kind> published;
        bool agentRan = false; // busy is published once the agent has started
        connect(&controller, &HostController::changed, this, [&] {
            if (published.isEmpty() || published.last() != controller.codexDesktopHandoff().kind())
                published.append(controller.codexDesktopHandoff().kind());
            agentRan = agentRan || controller.codexLoginBusy();
        });
        // One status monitor pass on the fake clock; the agent and Codex run in real time.
        const auto poll = [&] {
            clock.advance(650ms);
            QCoreApplication::processEvents();
        };

        // The user switches the hand-off on: the agent runs once and the service starts.
        controller.enableCodexHandoff();
        QVERIFY(controller.configuration().codexLocalRuntime);
        QVERIFY(!controller.codexLoginProblem());
        QVERIFY(test::HostControllerParts::codex(controller).loginRunning());
        QVERIFY(QTest::qWaitFor(
            [&] {
                poll();
                controller.refreshCodexLoginSetup(); // once the session is known
                return agentRan && !controller.codexLoginBusy() &&
                       controller.codexLoginState() == State::prepared;
            },
            60000));
        QCOMPARE(managerVariable(CodexLoginState::variable), std::optional<QString>(endpoint()));
        QVERIFY(QFileInfo::exists(data.codexLoginOwnership()));
        QVERIFY(appServer() > 0);
        QVERIFY(QFileInfo::exists(m_socket));

        // Codex runs without the endpoint: a restart is offered.
        QVERIFY(QTest::qWaitFor(
            [&] {
                poll();
                return controller.codexDesktopHandoff() == CodexDesktopHandoff(Kind::needsRestart);
            },
            30000));
        QVERIFY(controller.canRestartCodexDesktop());

        // The restart quits it and opens it again through the workspace; the new instance
        // connects to the runtime's socket.
        published.clear();
        controller.restartCodexDesktop();
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::restarting));
        QVERIFY(QTest::qWaitFor(
            [&] {
                poll();
                return !test::HostControllerParts::codex(controller).isRestartingDesktop();
            },
            60000));
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::ready));
        QVERIFY(!controller.canRestartCodexDesktop());
        QCOMPARE(published, (QList<Kind>{Kind::restarting, Kind::checkingAfterRestart, Kind::ready}));
        QVERIFY(ProcessInspection::system().isTerminated(*first));
        const auto instances = codexInstances();
        QCOMPARE(instances.size(), size_t(1));
        QVERIFY(instances.front().pid != first->pid);

        // Later passes still find it connected.
        for (int i = 0; i < 4; ++i)
            poll();
        QCOMPARE(controller.codexDesktopHandoff(), CodexDesktopHandoff(Kind::ready));
    }

    // The controller goes, as when the application quits, while the agent's pass waits for a slow
    // runtime: the pass runs on to its end, records its outcome and leaves nothing behind.
    void passOutlivesTheController()
    {
        const AppData data = boundData();
        // The runtime script waits while the hold file exists, then takes its time: longer than
        // any grace that ending the agent would give it.
        const QString hold = m_state + QStringLiteral("/runtime-hold");
        test::writeFile(hold, "");
        const QString scenario = qEnvironmentVariable("VELTRANO_STANDIN_SCENARIO");
        QJsonObject steering = QJsonDocument::fromJson(test::readFile(scenario)).object();
        steering.insert(QStringLiteral("codexRuntime"),
                        QJsonObject{{QStringLiteral("holdFile"), hold}, {QStringLiteral("delayMs"), 3000}});
        test::writeFile(scenario, QJsonDocument(steering).toJson());

        UserDefaults defaults(m_root->filePath(QStringLiteral("defaults.json")));
        test::FakeClock clock;
        auto controller = std::make_unique<HostController>(data, Bundle(m_bundle), defaults, clock);
        auto service = std::make_unique<test::FakeLoginAgentService>();
        service->current = LoginAgentService::Status::enabled; // registered earlier: runs directly
        controller->setCodexLoginService(std::move(service));
        controller->setAccountAccess(kAccount);
        controller->enableCodexHandoff();
        QVERIFY(test::HostControllerParts::codex(*controller).loginRunning());

        // The pass is in the middle of preparing the runtime.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(hold + QStringLiteral(".held")), 60000);
        const QList<QByteArray> pids = test::readFile(hold + QStringLiteral(".held")).trimmed().split(' ');
        QCOMPARE(pids.size(), 2);
        const pid_t script = pid_t(pids[0].toInt());
        const pid_t agent = pid_t(pids[1].toInt());
        const auto outputFiles = [&data] {
            return QDir(data.directory())
                .entryList({QStringLiteral(".codex-login-*")}, QDir::Files | QDir::Hidden | QDir::System);
        };
        QCOMPARE(outputFiles().size(), 1);

        controller.reset();
        QFile::remove(hold);
        // Gone, and reaped.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(agent, 0) != 0, 60000);
        QVERIFY2(QFileInfo::exists(data.codexLoginStatus()), "no outcome recorded");
        const auto result = CodexLoginState::Result::decode(test::readFile(data.codexLoginStatus()));
        QCOMPARE(CodexLoginState::toString(result.state), QStringLiteral("prepared"));
        QVERIFY(result.session.endsWith(QStringLiteral(":c2")));
        QCOMPARE(managerVariable(CodexLoginState::variable), std::optional<QString>(endpoint()));
        QCOMPARE(outputFiles(), QStringList());
        QVERIFY(::kill(script, 0) != 0);
    }
};

QTEST_GUILESS_MAIN(TestCodexHandoffEndToEnd)
#include "tst_codex_handoff_end_to_end.moc"
