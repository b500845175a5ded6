// The Linux Workspace against real processes: a fake bundle whose main executable is a copy of
// this test program named "Sample", which plays the application (it records how it was started
// and waits for SIGTERM). Fake `systemctl` and `systemd-run` on PATH stand for the user manager,
// which CI machines do not run: the manager answers while <state>/env exists.
#include "platform/Errors.h"
#include "platform/ProcessInspection.h"
#include "platform/Workspace.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>

extern char **environ;

using namespace veltrano;

namespace {

char g_terminatedPath[4096];
char g_probedPath[4096];

// A real-time signal: the kernel delivers every pending standard signal (a SIGTERM sent before it)
// first, so once the probe's marker appears, an earlier SIGTERM would already have been handled.
int probeSignal()
{
    return SIGRTMIN;
}

void writeStrings(const char *path, char *const *strings)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        _exit(3);
    for (char *const *s = strings; *s; ++s) {
        if (::write(fd, *s, std::strlen(*s) + 1) < 0)
            _exit(3);
    }
    ::close(fd);
}

void onTerminate(int)
{
    const int fd = ::open(g_terminatedPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    _exit(0);
}

void touch(const char *path)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

void onProbe(int)
{
    touch(g_probedPath);
}

// The application side (the copy named Sample): <record>.args and <record>.env hold argv and environ, then
// <record> appears with the pid; SIGTERM leaves <record>.terminated, the probe signal <record>.probed.
int runAsApplication(const char *record, char **argv)
{
    const std::string base(record);
    if (base.size() + 16 > sizeof g_terminatedPath)
        return 2;
    std::snprintf(g_terminatedPath, sizeof g_terminatedPath, "%s.terminated", record);
    std::snprintf(g_probedPath, sizeof g_probedPath, "%s.probed", record);
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGTERM, &action, nullptr) != 0)
        return 2;
    action.sa_handler = onProbe;
    if (::sigaction(probeSignal(), &action, nullptr) != 0)
        return 2;
    writeStrings((base + ".args").c_str(), argv);
    writeStrings((base + ".env").c_str(), environ);
    const std::string pid = std::to_string(::getpid());
    const std::string partial = base + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, pid.data(), pid.size()) < 0 || ::close(fd) != 0 ||
        ::rename(partial.c_str(), record) != 0)
        return 3;
    ::alarm(60); // never outlive a test that died
    for (;;)
        ::pause();
}

QList<QByteArray> strings(const QByteArray &block)
{
    QList<QByteArray> list = block.split('\0');
    if (!list.isEmpty() && list.last().isEmpty())
        list.removeLast();
    return list;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray infoPlist()
{
    return test::infoPlist({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.sample")},
                            {QStringLiteral("CFBundleExecutable"), QStringLiteral("Sample")}});
}

// Processes whose executable is `path`: a detached start has exec'd by the time it returns.
QList<pid_t> processesRunning(const QString &path)
{
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (isPid && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget() == path)
            found.append(pid);
    }
    return found;
}

void makeExecutable(const QString &path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QCoro::Task<void> take(QCoro::Task<std::optional<RunningApplication>> &task,
                       std::optional<RunningApplication> &value)
{
    value = co_await task;
}

// Runs the event loop until the task is ready and answers its value.
std::optional<RunningApplication> opened(const QString &bundle)
{
    auto task = Workspace::system().openApplication(bundle, {});
    if (!test::finishes(task)) {
        QTest::qFail("openApplication did not finish", __FILE__, __LINE__);
        return std::nullopt;
    }
    std::optional<RunningApplication> value;
    take(task, value); // a ready task completes at once
    return value;
}

// The same through openApplicationWith: the instance, or the description of its failure.
std::variant<RunningApplication, QString> openedWith(const QString &bundle,
                                                     const QMap<QString, QString> &variables)
{
    try {
        return test::await(Workspace::system().openApplicationWith(bundle, variables, {}));
    } catch (const SystemError &error) {
        return error.description();
    }
}

} // namespace

class TestWorkspace : public QObject {
    Q_OBJECT

    QByteArray m_path;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_bundle;
    QString m_executable;
    QString m_state;
    QString m_record;

    // systemctl: show-environment prints <state>/env (or fails without it), show prints
    // <state>/mainpid; every call is appended to <state>/systemctl.
    void writeSystemctl()
    {
        const QString script = m_state + QStringLiteral("/bin/systemctl");
        test::writeFile(script, "#!/bin/sh\nPATH=/usr/bin:/bin\nstate='" + QFile::encodeName(m_state) +
                                    "'\n"
                                    "echo \"$*\" >> \"$state/systemctl\"\n"
                                    "case \"$2\" in\n"
                                    "show-environment) exec cat \"$state/env\";;\n"
                                    "show) exec cat \"$state/mainpid\";;\n"
                                    "esac\nexit 1\n");
        makeExecutable(script);
    }

    // systemd-run: records its arguments one a line in <state>/systemd-run, then, unless
    // <state>/refuse exists, starts the command after "--" as a manager would (detached, with the
    // manager's variables), waits for it to run and names it in <state>/mainpid.
    void writeSystemdRun()
    {
        const QString script = m_state + QStringLiteral("/bin/systemd-run");
        test::writeFile(
            script,
            "#!/bin/sh\nPATH=/usr/bin:/bin\nstate='" + QFile::encodeName(m_state) +
                "'\n"
                "record='" +
                QFile::encodeName(m_record) +
                "'\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$state/systemd-run\"\n"
                "[ -f \"$state/refuse\" ] && exit 1\n"
                "while [ \"$1\" != -- ]; do shift; done; shift\n"
                // Like the real one, the unit runs outside the caller's process group.
                "setsid env -i VELTRANO_WORKSPACE_RECORD=\"$record\" \"$@\" </dev/null >/dev/null 2>&1 &\n"
                "for i in $(seq 200); do [ -f \"$record\" ] && break; sleep 0.05; done\n"
                "[ -f \"$state/mainpid\" ] || echo $! > \"$state/mainpid\"\n");
        makeExecutable(script);
    }

    std::optional<pid_t> recordedPid()
    {
        bool ok = false;
        const pid_t pid = contents(m_record).toInt(&ok);
        return ok ? std::optional<pid_t>(pid) : std::nullopt;
    }

    QStringList systemctlCalls() const
    {
        return QString::fromUtf8(contents(m_state + QStringLiteral("/systemctl")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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
        m_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ws-XXXXXX"));
        QVERIFY(m_root->isValid());
        const QString root = QFileInfo(m_root->path()).canonicalFilePath();
        m_bundle = root + QStringLiteral("/apps/Sample App.app");
        m_state = root + QStringLiteral("/state");
        m_record = root + QStringLiteral("/record");
        QVERIFY(QDir().mkpath(m_bundle + QStringLiteral("/Contents/MacOS")));
        QVERIFY(QDir().mkpath(m_state + QStringLiteral("/bin")));
        test::writeFile(m_bundle + QStringLiteral("/Contents/Info.plist"), infoPlist());
        m_executable = m_bundle + QStringLiteral("/Contents/MacOS/Sample");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), m_executable));
        makeExecutable(m_executable);
        writeSystemctl();
        // no systemd-run here unless a test writes one
        qputenv("PATH", QFile::encodeName(m_state + QStringLiteral("/bin")));
    }

    void cleanup()
    {
        if (const auto pid = recordedPid()) {
            ::kill(*pid, SIGKILL);
            ::waitpid(*pid, nullptr, 0); // ours: this process adopts what it opened
        }
        qputenv("PATH", m_path);
        m_root.reset();
    }

    // Without systemd-run the application is a detached process given exactly the manager's
    // variables, values unquoted, and nothing of ours.
    void detachedWithManagerEnvironment()
    {
        qputenv("VELTRANO_WORKSPACE_OURS", "1");
        test::writeFile(m_state + QStringLiteral("/env"),
                        "HOME=" + QFile::encodeName(QDir::homePath()) +
                            "\nPATH=/usr/bin:/bin\n"
                            "VELTRANO_WORKSPACE_RECORD=$'" +
                            QFile::encodeName(m_record) +
                            "'\n"
                            "CODEX_APP_SERVER_WS_URL=$'ws+unix://localhost/a b.sock:/\\n\\'x\\''\n");
        const auto application = opened(m_bundle);
        qunsetenv("VELTRANO_WORKSPACE_OURS");
        QVERIFY(application);
        QVERIFY(QTest::qWaitFor([this] { return recordedPid().has_value(); }, 5000));
        QCOMPARE(application->pid, *recordedPid());
        QCOMPARE(application->bundleIdentifier, QStringLiteral("com.example.sample"));
        QCOMPARE(application->bundlePath, m_bundle);
        QCOMPARE(application->executablePath, m_executable);
        QVERIFY(application->launchDate);
        QCOMPARE(application->launchDate, ProcessInspection::system().startTime(application->pid));
        QCOMPARE(systemctlCalls(), QStringList{QStringLiteral("--user show-environment")});

        QCOMPARE(strings(test::readFile(m_record + QStringLiteral(".args"))),
                 QList<QByteArray>{QFile::encodeName(m_executable)});
        QList<QByteArray> environment = strings(test::readFile(m_record + QStringLiteral(".env")));
        std::sort(environment.begin(), environment.end());
        const QList<QByteArray> expected{
            "CODEX_APP_SERVER_WS_URL=ws+unix://localhost/a b.sock:/\n'x'",
            "HOME=" + QFile::encodeName(QDir::homePath()),
            "PATH=/usr/bin:/bin",
            "VELTRANO_WORKSPACE_RECORD=" + QFile::encodeName(m_record),
        };
        QCOMPARE(environment, expected);
    }

    // Without a user manager that answers, systemd-run is never used, whether installed or not:
    // the application is a detached process with our own environment plus the variables asked for.
    void withoutManagerOurEnvironmentPlusVariables_data()
    {
        QTest::addColumn<bool>("systemdRun");
        QTest::newRow("systemd-run installed") << true;
        QTest::newRow("no systemd-run") << false;
    }
    void withoutManagerOurEnvironmentPlusVariables()
    {
        QFETCH(bool, systemdRun);
        if (systemdRun)
            writeSystemdRun();
        qputenv("VELTRANO_WORKSPACE_RECORD", QFile::encodeName(m_record));
        qputenv("VELTRANO_WORKSPACE_REPLACED", "ours");
        const QStringList ours = QProcessEnvironment::systemEnvironment().toStringList();
        const QMap<QString, QString> variables{
            {QStringLiteral("VELTRANO_WORKSPACE_ADDED"), QStringLiteral("a b")},
            {QStringLiteral("VELTRANO_WORKSPACE_REPLACED"), QStringLiteral("theirs")}};
        const auto outcome = openedWith(m_bundle, variables);
        qunsetenv("VELTRANO_WORKSPACE_RECORD");
        qunsetenv("VELTRANO_WORKSPACE_REPLACED");
        if (const auto *failure = std::get_if<QString>(&outcome))
            QFAIL(qUtf8Printable(*failure));
        const auto &application = std::get<RunningApplication>(outcome);
        QVERIFY(QTest::qWaitFor([this] { return recordedPid().has_value(); }, 5000));
        QCOMPARE(application.pid, *recordedPid());
        QCOMPARE(application.executablePath, m_executable);
        QVERIFY(!QFile::exists(m_state + QStringLiteral("/systemd-run")));
        QCOMPARE(systemctlCalls(), QStringList{QStringLiteral("--user show-environment")});

        QList<QByteArray> expected;
        for (const QString &entry : ours) {
            if (!entry.startsWith(QLatin1String("VELTRANO_WORKSPACE_REPLACED=")))
                expected.append(entry.toUtf8());
        }
        expected << "VELTRANO_WORKSPACE_ADDED=a b"
                 << "VELTRANO_WORKSPACE_REPLACED=theirs";
        std::sort(expected.begin(), expected.end());
        QList<QByteArray> environment = strings(test::readFile(m_record + QStringLiteral(".env")));
        std::sort(environment.begin(), environment.end());
        QCOMPARE(environment, expected);
    }

    // The polite quit reaches the instance as SIGTERM, and only while the pid still names it.
    void terminateSendsSigterm()
    {
        test::writeFile(m_state + QStringLiteral("/env"),
                        "VELTRANO_WORKSPACE_RECORD=" + QFile::encodeName(m_record) + "\n");
        const auto application = opened(m_bundle);
        QVERIFY(application);
        QVERIFY(QTest::qWaitFor([this] { return recordedPid().has_value(); }, 5000));
        const QString terminated = m_record + QStringLiteral(".terminated");

        RunningApplication other = *application;
        *other.launchDate += 1; // the same pid, another process
        QVERIFY(!Workspace::system().terminate(other));
        // A SIGTERM sent by the refused call would be handled before the later probe.
        QCOMPARE(::kill(application->pid, probeSignal()), 0);
        const QString probed = m_record + QStringLiteral(".probed");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(probed) || QFile::exists(terminated), 5000);
        QVERIFY(!QFile::exists(terminated));

        QVERIFY(Workspace::system().terminate(*application));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(terminated), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(ProcessInspection::system().isTerminated(*application), 5000);
        QVERIFY(!Workspace::system().terminate(*application));
    }

    void notOpened_data()
    {
        QTest::addColumn<QByteArray>("plist");
        QTest::addColumn<bool>("executable");
        QTest::newRow("main executable not executable") << infoPlist() << false;
        QTest::newRow("no main executable named")
            << test::infoPlist({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.sample")}})
            << true;
    }
    void notOpened()
    {
        QFETCH(QByteArray, plist);
        QFETCH(bool, executable);
        test::writeFile(m_bundle + QStringLiteral("/Contents/Info.plist"), plist);
        if (!executable)
            QFile::setPermissions(m_executable, QFile::ReadOwner | QFile::WriteOwner);
        test::writeFile(m_state + QStringLiteral("/env"),
                        "VELTRANO_WORKSPACE_RECORD=" + QFile::encodeName(m_record) + "\n");
        QCOMPARE(opened(m_bundle), std::nullopt);
        const auto outcome = openedWith(m_bundle, {});
        QVERIFY(std::holds_alternative<QString>(outcome));
        QCOMPARE(std::get<QString>(outcome),
                 QStringLiteral("无法打开 Sample App：它的主程序不存在或不可执行。"));
        QCOMPARE(processesRunning(m_executable), QList<pid_t>{});
        QVERIFY(!QFile::exists(m_record));
    }

    // With systemd-run the application becomes a transient, collected user unit of its own, and
    // the instance is the unit's main process.
    void transientUnit()
    {
        writeSystemdRun();
        test::writeFile(m_state + QStringLiteral("/env"), "PATH=/usr/bin:/bin\n");
        const auto application = opened(m_bundle);
        QVERIFY(application);
        QVERIFY(recordedPid());
        QCOMPARE(application->pid, *recordedPid());
        QCOMPARE(application->executablePath, m_executable);

        const QStringList arguments =
            QString::fromUtf8(test::readFile(m_state + QStringLiteral("/systemd-run")))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(arguments.size(), 7);
        const QRegularExpression unitPattern(QStringLiteral("\\A--unit=(veltrano-open-[0-9a-f]{32})\\z"));
        const auto unit = unitPattern.match(arguments.at(1));
        QVERIFY2(unit.hasMatch(), qPrintable(arguments.at(1)));
        QCOMPARE(arguments,
                 (QStringList{QStringLiteral("--user"), arguments.at(1), QStringLiteral("--collect"),
                              QStringLiteral("--quiet"), QStringLiteral("--property=Type=exec"),
                              QStringLiteral("--"), m_executable}));
        // the manager hands its own environment to the unit
        QCOMPARE(systemctlCalls(),
                 (QStringList{QStringLiteral("--user show-environment"),
                              QStringLiteral("--user show --property=MainPID --value ") + unit.captured(1)}));
        QVERIFY(Workspace::system().terminate(*application));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_record + QStringLiteral(".terminated")), 5000);
    }

    // The pid comes from the unit's MainPID and must name an instance of the bundle.
    void transientUnitNotConfirmed_data()
    {
        QTest::addColumn<QByteArray>("mainPid");
        QTest::addColumn<bool>("refuse");
        QTest::newRow("systemd-run fails") << QByteArray() << true;
        QTest::newRow("unit without main process") << QByteArray("0\n") << false;
        QTest::newRow("main process of another program") << QByteArray::number(::getpid()) + "\n" << false;
        QTest::newRow("not a number") << QByteArray("MainPID=12\n") << false;
    }
    void transientUnitNotConfirmed()
    {
        QFETCH(QByteArray, mainPid);
        QFETCH(bool, refuse);
        writeSystemdRun();
        test::writeFile(m_state + QStringLiteral("/env"), "PATH=/usr/bin:/bin\n");
        if (refuse)
            test::writeFile(m_state + QStringLiteral("/refuse"), "");
        else
            test::writeFile(m_state + QStringLiteral("/mainpid"), mainPid);
        QCOMPARE(opened(m_bundle), std::nullopt);
        if (refuse) {
            QVERIFY(!QFile::exists(m_record));
            QCOMPARE(systemctlCalls(), QStringList{QStringLiteral("--user show-environment")});
        }
    }
};

int main(int argc, char **argv)
{
    // the copy in the bundle only ever plays the application, so that a launch that loses the
    // environment ends at once instead of running the suite again
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string_view path(self, length > 0 ? size_t(length) : 0);
    if (path.ends_with("/Sample")) {
        const char *record = std::getenv("VELTRANO_WORKSPACE_RECORD");
        return record ? runAsApplication(record, argv) : 4;
    }
    // detached instances are re-parented here, not to an init that may never reap them
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    QCoreApplication application(argc, argv);
    TestWorkspace test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_workspace.moc"
