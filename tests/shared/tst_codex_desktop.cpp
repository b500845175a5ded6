/*
 * Tests CodexDesktopInstallation against real processes: each instance runs a helper program
 * copied in as the bundle's executable, and the installation inspects those processes to judge how
 * a running app relates to an endpoint. init builds a fresh home, an application folder with a
 * bundle, a listening control socket and a fake systemctl first on PATH that keeps variables in a
 * file and logs its calls. cleanup stops instances first and restores the environment. Coroutine
 * results are read synchronously through small helpers once test::finishes has seen the task
 * complete, and a FakeClock drives the query timeout.
 */
#include "platform/Errors.h"
#include "platform/LaunchEnvironment.h"
#include "shared/CodexDesktopInstallation.h"
#include "shared/CodexLoginState.h"
#include "support/FakeApplicationServices.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <signal.h>
#include <unistd.h>

using namespace veltrano;
using namespace std::chrono_literals;
using Connection = CodexDesktopConnection;
using Reason = CodexDesktopInstallation::RestartFailure::Reason;
using OptionalText = std::optional<QString>;
// Registered so rows of connection_data and launchEndpoint_data can carry these types.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(veltrano::CodexDesktopConnection)

namespace {

// Path of the helper program, given at build time, that every bundle copies in as its executable.
const QString kHelper = QStringLiteral(CODEX_PROCESS_HELPER);

// Builds an Info.plist whose executable name is Codex, the file name makeBundle installs under
// Contents/MacOS.
QByteArray infoPlist(const QString &identifier, const QString &version, const QString &build)
{
    return test::infoPlist({{QStringLiteral("CFBundleIdentifier"), identifier},
                            {QStringLiteral("CFBundleExecutable"), QStringLiteral("Codex")},
                            {QStringLiteral("CFBundleShortVersionString"), version},
                            {QStringLiteral("CFBundleVersion"), build}});
}

// The default identifier and version are the ones locateAndQualify treats as located and
// qualified. The executable gets mode 0750, with no group or other write bit, and a group-writable
// executable fails isQualified.
void makeBundle(const QString &path, const QString &identifier = QStringLiteral("com.openai.codex"),
                const QString &version = QStringLiteral("26.1201.41126"))
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    QDir().mkpath(path + QStringLiteral("/Contents/Resources"));
    test::writeFile(path + QStringLiteral("/Contents/Info.plist"),
                    infoPlist(identifier, version, QStringLiteral("33981")));
    QFile::copy(kHelper, path + QStringLiteral("/Contents/MacOS/Codex"));
    QFile::setPermissions(path + QStringLiteral("/Contents/MacOS/Codex"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                              QFile::ExeGroup);
}

// Owns one started helper process. On destruction it closes stdin, waits up to two seconds for an
// exit and kills the process only if it is still running.
struct Instance {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    ~Instance()
    {
        if (process->state() != QProcess::NotRunning) {
            process->closeWriteChannel();
            if (!process->waitForFinished(2000))
                process->kill();
            process->waitForFinished(2000);
        }
    }
};

// How a finished query ended (awaiting a ready task completes at once).
QCoro::Task<void> outcomeOf(QCoro::Task<std::optional<QString>> &task, std::optional<QString> &value,
                            bool &cancelled)
{
    try {
        value = co_await task;
    } catch (const Cancelled &) {
        cancelled = true;
    }
}

// Runs outcomeOf without keeping its task and reads value at once. This is correct only after the
// task has finished, which callers check with test::finishes first.
std::optional<QString> valueOf(QCoro::Task<std::optional<QString>> &task)
{
    std::optional<QString> value;
    bool cancelled = false;
    outcomeOf(task, value, cancelled);
    return value;
}

// Why a finished restart failed; none when it succeeded or ended otherwise.
QCoro::Task<void> failureOf(QCoro::Task<void> &task, std::optional<Reason> &reason)
{
    try {
        co_await task;
    } catch (const CodexDesktopInstallation::RestartFailure &failure) {
        reason = failure.reason();
    }
}

// Same pattern as valueOf: valid only on a finished task; nullopt means success or an exception
// other than RestartFailure.
std::optional<Reason> failureOf(QCoro::Task<void> &task)
{
    std::optional<Reason> reason;
    failureOf(task, reason);
    return reason;
}

// Reports only whether the finished task ended with Cancelled; any value is discarded.
bool wasCancelled(QCoro::Task<std::optional<QString>> &task)
{
    std::optional<QString> value;
    bool cancelled = false;
    outcomeOf(task, value, cancelled);
    return cancelled;
}

} // namespace

// Each test runs in its own temporary tree built in init. Instances started during a test stay
// alive until cleanup, which ends them before the listener closes.
class TestCodexDesktop : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    // Home directory given to instances as HOME and to the services as their home.
    QString m_home;
    QString m_apps;
    QString m_bundle;
    // Control socket path inside the home's .codex tree; m_server listens on it.
    QString m_socket;
    // Endpoint that CodexLoginState derives from m_socket and the home's .codex directory. An
    // instance launched with it in CODEX_APP_SERVER_WS_URL counts as launch configured.
    QString m_endpoint;
    // Directory of the fake systemctl: its env listing, calls log, and the fail, hang and pid
    // files.
    QString m_state;
    // PATH at start of the test case, restored in cleanup after init prefixes the fake bin
    // directory.
    QByteArray m_path;
    std::unique_ptr<QLocalServer> m_server;
    // Kept until cleanup so their processes stay visible to the inspection under test.
    std::vector<std::unique_ptr<Instance>> m_instances;

    // System services with only home replaced, so inspection compares processes against the test
    // home.
    CodexDesktopServices services() const
    {
        CodexDesktopServices services = CodexDesktopServices::system();
        services.home = m_home;
        return services;
    }

    // An instance of the bundle at `bundle`, started with `environment` on top of HOME and PATH.
    bool startInstance(const QString &bundle, const QStringList &environment,
                       const QStringList &arguments = {})
    {
        auto instance = std::make_unique<Instance>();
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        for (const QString &entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        instance->process->setProcessEnvironment(env);
        instance->process->start(bundle + QStringLiteral("/Contents/MacOS/Codex"), arguments);
        // The helper prints ready once it is up. A timeout or any other line fails the start, and
        // the discarded instance ends its process.
        if (!instance->process->waitForReadyRead(5000) || instance->process->readLine() != "ready\n")
            return false;
        m_instances.push_back(std::move(instance));
        // the kernel names a peer once the listener has accepted the connection
        if (m_server && environment.join(QLatin1Char(' '))
                            .contains(QStringLiteral("VELTRANO_HELPER_CONNECT=") + m_socket))
            return QTest::qWaitFor([this] { return m_server->hasPendingConnections(); });
        return true;
    }

    // Replaces the variable listing the fake systemctl prints for show-environment.
    void writeSystemctl(const QByteArray &showEnvironment)
    {
        test::writeFile(m_state + QStringLiteral("/env"), showEnvironment);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (::getuid() == 0)
            QSKIP("process inspection refuses to work as root; run as the test user");
        m_path = qgetenv("PATH");
    }

    void init()
    {
        // canonicalFilePath resolves any link in the temporary path, so bundle and home paths
        // match their canonical form.
        m_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/cx-XXXXXX"));
        QVERIFY(m_root->isValid());
        const QString root = QFileInfo(m_root->path()).canonicalFilePath();
        m_home = root + QStringLiteral("/h");
        m_apps = root + QStringLiteral("/apps");
        m_bundle = m_apps + QStringLiteral("/Codex.app");
        m_state = root + QStringLiteral("/state");
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/.codex/app-server-control")));
        QVERIFY(QDir().mkpath(m_state + QStringLiteral("/bin")));
        makeBundle(m_bundle);
        m_socket = m_home + QStringLiteral("/.codex/app-server-control/app-server-control.sock");
        // Dereferenced directly: the test needs endpoint to yield a value for this socket and
        // home.
        m_endpoint = *CodexLoginState::endpoint(m_socket, m_home + QStringLiteral("/.codex"));
        m_server = std::make_unique<QLocalServer>();
        QVERIFY(m_server->listen(m_socket));
        // Points locate at the test's application folder instead of the system ones.
        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(m_apps));

        // systemctl keeping its variables in a file and recording its calls
        const QString script = m_state + QStringLiteral("/bin/systemctl");
        const QByteArray state = QFile::encodeName(m_state);
        // Each call appends its arguments to calls, and a fail file makes every call exit 1. A
        // hang file makes show-environment record its PID and exec sleep 30, so that PID is the
        // process to end. set-environment replaces the named line, and unset-environment deletes
        // it.
        test::writeFile(
            script,
            "#!/bin/sh\nstate='" + state +
                "'\necho \"$*\" >> \"$state/calls\"\n"
                "[ -f \"$state/fail\" ] && exit 1\n"
                "case \"$2\" in\n"
                "show-environment)\n"
                "  if [ -f \"$state/hang\" ]; then echo $$ > \"$state/pid\"; exec sleep 30; fi\n"
                "  cat \"$state/env\" 2>/dev/null;;\n"
                "set-environment) name=${3%%=*}; grep -v \"^$name=\" \"$state/env\" > \"$state/env.new\"; "
                "echo \"$3\" >> \"$state/env.new\"; mv \"$state/env.new\" \"$state/env\";;\n"
                "unset-environment) grep -v \"^$3=\" \"$state/env\" > \"$state/env.new\"; "
                "mv \"$state/env.new\" \"$state/env\";;\n"
                "esac\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Starts with one unrelated variable, so the endpoint variable is unset.
        writeSystemctl("HOME=/h\n");
        qputenv("PATH", QFile::encodeName(m_state) + "/bin:" + m_path);
    }

    void cleanup()
    {
        // Instances end before the listener closes and before the root holding their executables
        // is removed.
        m_instances.clear();
        m_server.reset();
        qputenv("PATH", m_path);
        qunsetenv("VELTRANO_APPLICATION_DIRS");
        m_root.reset();
    }

    void locateAndQualify()
    {
        auto installation = CodexDesktopInstallation::locate(services());
        QVERIFY(installation);
        QCOMPARE(installation->bundle().path(), m_bundle);
        QVERIFY(installation->isQualified());
        // cli stays nullopt until an executable Resources/codex exists in the bundle.
        QCOMPARE(installation->cli(), std::nullopt);
        test::writeFile(m_bundle + QStringLiteral("/Contents/Resources/codex"), "#!/bin/sh\n");
        QFile::setPermissions(m_bundle + QStringLiteral("/Contents/Resources/codex"),
                              QFile::ReadOwner | QFile::ExeOwner);
        QCOMPARE(installation->cli(), m_bundle + QStringLiteral("/Contents/Resources/codex"));

        // so does a cli tool that others may change
        QFile::setPermissions(m_bundle + QStringLiteral("/Contents/Resources/codex"),
                              QFile::ReadOwner | QFile::ExeOwner | QFile::WriteGroup);
        // A group-writable cli disqualifies the installation; removing the bit qualifies it again.
        QVERIFY(!installation->isQualified());
        QFile::setPermissions(m_bundle + QStringLiteral("/Contents/Resources/codex"),
                              QFile::ReadOwner | QFile::ExeOwner);
        QVERIFY(installation->isQualified());

        // a group-writable executable fails the signature stand-in; locate still finds it
        const QString executable = m_bundle + QStringLiteral("/Contents/MacOS/Codex");
        QFile::setPermissions(executable, QFile::permissions(executable) | QFile::WriteGroup);
        QVERIFY(!installation->isQualified());
        QFile::setPermissions(executable, QFile::permissions(executable) & ~QFile::WriteGroup);

        // another version is found but not qualified
        test::writeFile(m_bundle + QStringLiteral("/Contents/Info.plist"),
                        infoPlist(QStringLiteral("com.openai.codex"), QStringLiteral("26.1201.41127"),
                                  QStringLiteral("33981")));
        // A fresh locate reads the changed version: the bundle is still found but not qualified.
        installation = CodexDesktopInstallation::locate(services());
        QVERIFY(installation);
        QVERIFY(!installation->isQualified());

        // another identifier, or no executable file: not located
        test::writeFile(m_bundle + QStringLiteral("/Contents/Info.plist"),
                        infoPlist(QStringLiteral("com.openai.codexx"), QStringLiteral("26.1201.41126"),
                                  QStringLiteral("33981")));
        QVERIFY(!CodexDesktopInstallation::locate(services()));
        test::writeFile(m_bundle + QStringLiteral("/Contents/Info.plist"),
                        infoPlist(QStringLiteral("com.openai.codex"), QStringLiteral("26.1201.41126"),
                                  QStringLiteral("33981")));
        // With the executable reduced to owner read, locate returns nothing.
        QFile::setPermissions(executable, QFile::ReadOwner);
        QVERIFY(!CodexDesktopInstallation::locate(services()));
    }

    // SOCKET, ENDPOINT and HOME are placeholders that connection() replaces with this test's
    // paths. Only the first instance gets the listed environment, while every instance gets the
    // arguments.
    void connection_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("instances");
        QTest::addColumn<Connection>("expected");
        const QString connect = QStringLiteral("VELTRANO_HELPER_CONNECT=SOCKET");
        const QString configured = QStringLiteral("CODEX_APP_SERVER_WS_URL=ENDPOINT");
        QTest::newRow("not running") << QStringList() << QStringList() << 0 << Connection::notRunning;
        QTest::newRow("started without the endpoint")
            << QStringList() << QStringList() << 1 << Connection::requiresRestart;
        QTest::newRow("started with the endpoint")
            << QStringList{configured} << QStringList() << 1 << Connection::launchConfigured;
        QTest::newRow("connected itself")
            << QStringList{connect} << QStringList() << 1 << Connection::connected;
        QTest::newRow("connected descendant")
            << QStringList{connect, "VELTRANO_HELPER_CHILD=1"} << QStringList() << 1 << Connection::connected;
        QTest::newRow("another endpoint") << QStringList{"CODEX_APP_SERVER_WS_URL=ws+unix://localhost/x:/"}
                                          << QStringList() << 1 << Connection::unknown;
        QTest::newRow("empty endpoint")
            << QStringList{"CODEX_APP_SERVER_WS_URL="} << QStringList() << 1 << Connection::unknown;
        QTest::newRow("own Codex home")
            << QStringList{"CODEX_HOME=HOME/.codex"} << QStringList() << 1 << Connection::requiresRestart;
        QTest::newRow("another Codex home")
            << QStringList{"CODEX_HOME=/tmp/x"} << QStringList() << 1 << Connection::unknown;
        QTest::newRow("forced command line")
            << QStringList{"CODEX_APP_SERVER_FORCE_CLI=1"} << QStringList() << 1 << Connection::unknown;
        QTest::newRow("HOME with a trailing slash")
            << QStringList{"HOME=HOME/"} << QStringList() << 1 << Connection::unknown;
        QTest::newRow("-psn_ argument")
            << QStringList() << QStringList{"-psn_0_12"} << 1 << Connection::requiresRestart;
        QTest::newRow("other argument") << QStringList() << QStringList{"--flag"} << 1 << Connection::unknown;
        // Two instances yield unknown even though one of them is connected.
        QTest::newRow("two instances, one connected")
            << QStringList{connect} << QStringList() << 2 << Connection::unknown;
    }
    void connection()
    {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, arguments);
        QFETCH(int, instances);
        QFETCH(Connection, expected);
        for (QString &entry : environment) {
            entry.replace(QStringLiteral("SOCKET"), m_socket).replace(QStringLiteral("ENDPOINT"), m_endpoint);
            // Matching '=HOME' only after an equals sign turns 'CODEX_HOME=HOME/.codex' and
            // 'HOME=HOME/' into paths under m_home while variable names stay intact.
            entry.replace(QStringLiteral("=HOME"), QStringLiteral("=") + m_home);
        }
        for (int i = 0; i < instances; ++i)
            QVERIFY(startInstance(m_bundle, i == 0 ? environment : QStringList(), arguments));
        const auto installation = CodexDesktopInstallation::locate(services());
        QVERIFY(installation);
        // nullopt means no verified socket path is supplied.
        QCOMPARE(installation->connection(m_endpoint, std::nullopt), expected);
    }

    // An update renames a new file over the executable of the running instance: it is still the
    // one instance, and the restart refuses to quit a process that no longer runs the installed
    // file instead of opening a second instance beside it.
    void instanceWhoseExecutableWasReplaced()
    {
        QVERIFY(startInstance(m_bundle, {}));
        const QProcess &old = *m_instances.back()->process;
        const QString executable = m_bundle + QStringLiteral("/Contents/MacOS/Codex");
        const QString update = executable + QStringLiteral(".new");
        QVERIFY(QFile::copy(kHelper, update));
        QVERIFY(QFile::setPermissions(update, QFile::permissions(executable)));
        QVERIFY(::rename(QFile::encodeName(update).constData(), QFile::encodeName(executable).constData()) ==
                0);

        test::RecordingWorkspace workspace;
        CodexDesktopServices services = this->services();
        services.workspace = &workspace;
        // launchEndpoint is stubbed to return m_endpoint at once, so restart gets its value
        // without running systemctl.
        const QString *endpoint = &m_endpoint;
        services.launchEndpoint = [endpoint](std::stop_token) -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> value = *endpoint;
            co_return value;
        };
        const auto installation = CodexDesktopInstallation::locate(services);
        QVERIFY(installation);
        const auto running = installation->runningApplications();
        // Still one running application, matched to the old process by PID even though its
        // executable file was replaced.
        QCOMPARE(running.size(), size_t(1));
        QCOMPARE(running.front().pid, pid_t(old.processId()));
        QCOMPARE(installation->connection(m_endpoint, std::nullopt), Connection::requiresRestart);

        auto task = installation->restart(m_endpoint, std::nullopt, true, std::stop_token());
        QVERIFY(test::finishes(task));
        // unavailable, with no open and no terminate request, shows restart stopped before acting;
        // the old process keeps running.
        QCOMPARE(failureOf(task), Reason::unavailable);
        QCOMPARE(workspace.opens, 0);
        QCOMPARE(workspace.terminateRequests, 0);
        QCOMPARE(old.state(), QProcess::Running);
    }

    void instanceOfAnotherCopy()
    {
        // A second bundle outside the application folder; its connected instance does not belong
        // to the located installation.
        const QString copy =
            QFileInfo(m_root->path()).canonicalFilePath() + QStringLiteral("/elsewhere/Codex.app");
        makeBundle(copy);
        QVERIFY(startInstance(copy, {"VELTRANO_HELPER_CONNECT=" + m_socket}));
        const auto installation = CodexDesktopInstallation::locate(services());
        QVERIFY(installation);
        QCOMPARE(installation->connection(m_endpoint, std::nullopt), Connection::unknown);
    }

    void unqualifiedInstallation()
    {
        QVERIFY(startInstance(m_bundle, {"VELTRANO_HELPER_CONNECT=" + m_socket}));
        // Changing the version after the start leaves the installation unqualified, and connection
        // then reports unknown.
        test::writeFile(
            m_bundle + QStringLiteral("/Contents/Info.plist"),
            infoPlist(QStringLiteral("com.openai.codex"), QStringLiteral("1.0"), QStringLiteral("33981")));
        const auto installation = CodexDesktopInstallation::locate(services());
        QVERIFY(installation);
        QCOMPARE(installation->connection(m_endpoint, std::nullopt), Connection::unknown);
    }

    void endpointOfAnotherHome()
    {
        QVERIFY(startInstance(m_bundle, {"VELTRANO_HELPER_CONNECT=" + m_socket}));
        const auto installation = CodexDesktopInstallation::locate(services());
        const QString other =
            *CodexLoginState::endpoint(QStringLiteral("/x/.codex/app-server-control/app-server-control.sock"),
                                       QStringLiteral("/x/.codex"));
        // An endpoint for another home, or a verified path other than the one the instance
        // connected to, gives unknown. The test endpoint with no verified path gives connected.
        QCOMPARE(installation->connection(other, std::nullopt), Connection::unknown);
        QCOMPARE(installation->connection(m_endpoint, std::nullopt), Connection::connected);
        QCOMPARE(installation->connection(m_endpoint, QStringLiteral("/x/other.sock")), Connection::unknown);
    }

    // The runtime listens on the verified path; the Codex home's socket is a link to it.
    void verifiedPathThroughLink()
    {
        // The default listener is dropped so m_socket can become a link to real.
        m_server.reset();
        const QString real = QFileInfo(m_root->path()).canonicalFilePath() + QStringLiteral("/real.sock");
        QLocalServer server;
        QVERIFY(server.listen(real));
        QVERIFY(QFile::link(real, m_socket));
        QVERIFY(startInstance(m_bundle, {"VELTRANO_HELPER_CONNECT=" + m_socket}));
        QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections(); }));
        const auto installation = CodexDesktopInstallation::locate(services());
        // With real given as the verified path, socket reports real, the path the runtime listens
        // on.
        QCOMPARE(installation->socket(m_endpoint, real), real);
        QCOMPARE(installation->connection(m_endpoint, real), Connection::connected);
        // Without the verified path the connection through the link is not accepted, and a restart
        // is required.
        QCOMPARE(installation->connection(m_endpoint, std::nullopt), Connection::requiresRestart);
    }

    void launchEndpoint_data()
    {
        // $'a b' is unquoted to a b, and an empty assignment yields an empty string, not nullopt.
        // A failing systemctl yields nullopt, and 2000 characters come back cut to the first 1024.
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<OptionalText>("value");
        QTest::newRow("set") << QByteArray("HOME=/h\nCODEX_APP_SERVER_WS_URL=ws+unix://localhost/a:/\n")
                             << false << OptionalText("ws+unix://localhost/a:/");
        QTest::newRow("quoted") << QByteArray("CODEX_APP_SERVER_WS_URL=$'a b'\n") << false
                                << OptionalText("a b");
        QTest::newRow("empty") << QByteArray("CODEX_APP_SERVER_WS_URL=\n") << false << OptionalText("");
        QTest::newRow("unset") << QByteArray("HOME=/h\n") << false << OptionalText();
        QTest::newRow("no user manager")
            << QByteArray("CODEX_APP_SERVER_WS_URL=x\n") << true << OptionalText();
        QTest::newRow("cut at 1024 bytes") << "CODEX_APP_SERVER_WS_URL=" + QByteArray(2000, 'v') + "\n"
                                           << false << OptionalText(QString(1024, QLatin1Char('v')));
    }
    void launchEndpoint()
    {
        QFETCH(QByteArray, listing);
        QFETCH(bool, fails);
        QFETCH(OptionalText, value);
        writeSystemctl(listing);
        if (fails)
            test::writeFile(m_state + QStringLiteral("/fail"), "");
        SystemClock clock;
        std::stop_source stop;
        auto task = CodexDesktopInstallation::queryLaunchEndpoint(clock, stop.get_token());
        QVERIFY(test::finishes(task));
        QCOMPARE(valueOf(task), value);
        // Exactly one call was made, with the arguments --user show-environment.
        QCOMPARE(test::readFile(m_state + QStringLiteral("/calls")), QByteArray("--user show-environment\n"));
    }

    // A value set through the layer's invocation is what the query then finds.
    void setThenQuery()
    {
        // The query then reads back the value this invocation stored through the fake systemctl.
        const auto invocation = LaunchEnvironment::setenv(CodexLoginState::variable, m_endpoint);
        QProcess process;
        process.start(invocation.program, invocation.arguments);
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 0);
        SystemClock clock;
        auto task = CodexDesktopInstallation::queryLaunchEndpoint(clock, std::stop_token());
        QVERIFY(test::finishes(task));
        QCOMPARE(valueOf(task), m_endpoint);
    }

    void launchEndpointTimesOut()
    {
        test::writeFile(m_state + QStringLiteral("/hang"), "");
        test::FakeClock clock;
        // FakeClock lets the test move time forward without waiting.
        auto task = CodexDesktopInstallation::queryLaunchEndpoint(clock, std::stop_token());
        // The shell creates the file before it writes the number into it.
        const auto writtenPid = [this] {
            QFile file(m_state + QStringLiteral("/pid"));
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
        };
        QTRY_VERIFY(writtenPid() > 0);
        const pid_t pid = writtenPid();
        // 119 steps of 25 ms bring the fake clock to 2975 ms with the task still pending. The
        // 120th step reaches 3000 ms, and the query times out with nullopt.
        for (int i = 0; i < 119 && !task.isReady(); ++i) {
            clock.advance(25ms);
            QTest::qWait(1);
        }
        QVERIFY(!task.isReady());
        clock.advance(25ms);
        QVERIFY(test::finishes(task));
        QCOMPARE(valueOf(task), std::nullopt);
        // Ended without waiting; reaped from the event loop.
        QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)) || ::kill(pid, 0) != 0);
    }

    void launchEndpointCancelled()
    {
        test::writeFile(m_state + QStringLiteral("/hang"), "");
        test::FakeClock clock;
        std::stop_source stop;
        auto task = CodexDesktopInstallation::queryLaunchEndpoint(clock, stop.get_token());
        // The shell creates the file before it writes the number into it.
        const auto writtenPid = [this] {
            QFile file(m_state + QStringLiteral("/pid"));
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
        };
        QTRY_VERIFY(writtenPid() > 0);
        const pid_t pid = writtenPid();
        // One clock step before stopping shows that cancellation does not wait for the timeout.
        clock.advance(25ms);
        stop.request_stop();
        QVERIFY(test::finishes(task));
        // The task ends by throwing Cancelled, and the sleeping systemctl process is gone soon
        // after.
        QVERIFY(wasCancelled(task));
        QTRY_VERIFY(::kill(pid, 0) != 0);
    }
};

// A core application supplies the event loop that QProcess, QLocalServer, the qWait calls and the
// coroutines rely on.
QTEST_GUILESS_MAIN(TestCodexDesktop)
#include "tst_codex_desktop.moc"
