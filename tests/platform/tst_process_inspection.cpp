/*
 * Runs ProcessInspection::system() against helper processes the test starts itself, and checks
 * record, executable path, startup arguments and environment, start time, process tree, Unix
 * socket peers and running applications. Child owns each helper, and start() launches it with a
 * minimal environment and waits for its "ready" line, so every query runs while the helper is
 * known to be alive and set up. Queries that cannot be answered are expected to come back empty:
 * for a process that has exited, for one owned by root, and for data over the given limit.
 * writeBundle lays out throwaway bundles in temporary directories so that the helper can be looked
 * up by bundle identifier.
 */
#include "platform/ProcessInspection.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace veltrano;

namespace {

// The helper's path is fixed at build time by a macro, and every test runs this one program with
// different arguments and environment.
const QString kHelper = QStringLiteral(CODEX_PROCESS_HELPER);

// A helper process that is ended when the test ends, whatever happens.
struct Child {
    // Owned by the Child, so the helper is tied to the test's stack frame and is stopped on every
    // way out of a test, including a failed check.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    // Closing the write channel is what ends the helper in processThatExits, so it is tried first;
    // a kill follows only after two seconds without exit, and the second wait reaps the process.
    ~Child()
    {
        if (process->state() != QProcess::NotRunning) {
            process->closeWriteChannel();
            if (!process->waitForFinished(2000))
                process->kill();
            process->waitForFinished(2000);
        }
    }
    // QProcess reports 0 as the id once no process is running, so this is only meaningful while
    // the helper is alive.
    pid_t pid() const { return pid_t(process->processId()); }
};

// Starts the program with an environment holding only PATH plus the given "NAME=value" entries,
// and returns true only once the helper's first line is exactly "ready\n".
bool start(Child &child, const QString &program, const QStringList &arguments, const QStringList &environment)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    // section splits at the first '=' only, so "FOO=bar=baz" becomes the name FOO with the value
    // "bar=baz", which recordsOfOwnChild expects to find whole.
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    child.process->setProcessEnvironment(env);
    child.process->start(program, arguments);
    if (!child.process->waitForStarted(5000))
        return false;
    // Waiting for the ready line means the helper has finished its own setup, such as connecting a
    // socket, before any inspection happens.
    if (!child.process->waitForReadyRead(5000))
        return false;
    return child.process->readLine() == "ready\n";
}

// Builds path/Contents/MacOS/Tool as a copy of the given executable, with an Info.plist naming the
// identifier and "Tool" as the executable; a failed QVERIFY here records the failure and returns
// from this function only.
void writeBundle(const QString &path, const QString &identifier, const QString &executableSource)
{
    QVERIFY(QDir().mkpath(path + QStringLiteral("/Contents/MacOS")));
    test::writeInfoPlist(path, {{QStringLiteral("CFBundleIdentifier"), identifier},
                                {QStringLiteral("CFBundleExecutable"), QStringLiteral("Tool")}});
    QVERIFY(QFile::copy(executableSource, path + QStringLiteral("/Contents/MacOS/Tool")));
}

} // namespace

class TestProcessInspection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The inspection answers nothing when run as root, so every test in this class would fail
    // there.
    void initTestCase()
    {
        if (::getuid() == 0)
            QSKIP("the inspection refuses to work as root; run as the test user");
    }

    void recordsOfOwnChild()
    {
        Child child;
        // Two arguments, one holding a space, and an environment value that itself contains '='.
        QVERIFY(start(child, kHelper, {QStringLiteral("-psn_0_1"), QStringLiteral("x y")},
                      {QStringLiteral("FOO=bar=baz")}));
        const ProcessInspection &processes = ProcessInspection::system();
        const auto record = processes.record(child.pid());
        QVERIFY(record);
        // The child was started without any change of user, so its parent is this process and both
        // its effective and real uid are ours.
        QCOMPARE(record->parent, ::getpid());
        QCOMPARE(record->uid, ::getuid());
        QCOMPARE(record->realUid, ::getuid());
        // The expected path is canonical, so the reported executable path has symlinks resolved
        // the way QFileInfo resolves them.
        QCOMPARE(processes.executablePath(child.pid()), QFileInfo(kHelper).canonicalFilePath());

        // The second argument is a byte limit: 1 << 20 is 1 MiB, far more than this child's
        // arguments and environment.
        const auto startup = processes.startup(child.pid(), 1 << 20);
        QVERIFY(startup);
        // Three entries: argument 0 is the program, then the two passed arguments unchanged, with
        // the space kept inside one argument.
        QCOMPARE(startup->arguments.size(), 3);
        QCOMPARE(startup->arguments[1], QByteArray("-psn_0_1"));
        QCOMPARE(startup->arguments[2], QByteArray("x y"));
        QVERIFY(startup->environment.contains("FOO=bar=baz"));
        // With a limit of 8 bytes the startup data is over the limit, and the answer is empty
        // rather than cut short.
        QVERIFY(!processes.startup(child.pid(), 8)); // larger than the limit: not read at all

        QVERIFY(processes.startTime(child.pid()));
        // processTree yields (pid, parent) pairs, and the child must appear paired with this test
        // process.
        const auto tree = processes.processTree();
        QVERIFY(std::find(tree.begin(), tree.end(), std::make_pair(child.pid(), ::getpid())) != tree.end());
    }

    // One helper connects to each of two listening sockets and a third connects nowhere; each must
    // report exactly the path it is connected to.
    void socketPeers()
    {
        QTemporaryDir dir;
        QLocalServer server;
        QLocalServer other;
        const QString path = dir.filePath(QStringLiteral("control.sock"));
        const QString otherPath = dir.filePath(QStringLiteral("other.sock"));
        QVERIFY(server.listen(path));
        QVERIFY(other.listen(otherPath));

        Child connected;
        // The helper is given the path of the socket to connect to through the environment, and
        // reports ready after connecting.
        QVERIFY(start(connected, kHelper, {}, {"VELTRANO_HELPER_CONNECT=" + path}));
        Child elsewhere;
        QVERIFY(start(elsewhere, kHelper, {}, {"VELTRANO_HELPER_CONNECT=" + otherPath}));
        Child unconnected;
        QVERIFY(start(unconnected, kHelper, {}, {}));
        // the kernel names a peer once the listener has accepted the connection
        QVERIFY(
            QTest::qWaitFor([&] { return server.hasPendingConnections() && other.hasPendingConnections(); }));

        const ProcessInspection &processes = ProcessInspection::system();
        // 2047 is a limit on open descriptors; the last check shows that a process with more
        // descriptors than the limit gets an empty answer.
        QCOMPARE(processes.unixSocketPeers(connected.pid(), 2047),
                 QList<QByteArray>{QFile::encodeName(path)});
        QCOMPARE(processes.unixSocketPeers(elsewhere.pid(), 2047),
                 QList<QByteArray>{QFile::encodeName(otherPath)});
        // A process with no connected socket gives an empty list, which is not the same as the
        // empty optional returned when nothing could be read.
        QCOMPARE(processes.unixSocketPeers(unconnected.pid(), 2047), QList<QByteArray>{});
        // the listener itself is bound to the path, not connected to it
        const auto own = processes.unixSocketPeers(::getpid(), 2047);
        // The answer for this process must be readable at all, so that the next check is not
        // passed by an empty optional.
        QVERIFY(own);
        QVERIFY(!own->contains(QFile::encodeName(path)));
        // more open descriptors than allowed: not read
        QVERIFY(!processes.unixSocketPeers(connected.pid(), 2));
    }

    void processThatExits()
    {
        Child child;
        QVERIFY(start(child, kHelper, {}, {}));
        const ProcessInspection &processes = ProcessInspection::system();
        const pid_t pid = child.pid();
        // Only pid and launchDate are filled in, the start time being read while the child is
        // still alive.
        const RunningApplication instance{pid, {}, {}, {}, processes.startTime(pid)};
        QVERIFY(instance.launchDate);
        QVERIFY(!processes.isTerminated(instance));
        // Closing stdin makes the helper exit, and waitForFinished reaps it, so afterwards the pid
        // names no process.
        child.process->closeWriteChannel();
        QVERIFY(child.process->waitForFinished(5000));
        QVERIFY(processes.isTerminated(instance));
        QVERIFY(!processes.record(pid));
        QVERIFY(!processes.startup(pid, 1 << 20));
        QVERIFY(!processes.unixSocketPeers(pid, 2047));
        QVERIFY(!processes.executablePath(pid));
    }

    void processOfAnotherUser()
    {
        // pid 1 belongs to root here
        const ProcessInspection &processes = ProcessInspection::system();
        // pid 1 is owned by root, and each query on it must come back empty.
        QVERIFY(!processes.record(1));
        QVERIFY(!processes.executablePath(1));
        QVERIFY(!processes.startup(1, 1 << 20));
        QVERIFY(!processes.startTime(1));
        QVERIFY(!processes.unixSocketPeers(1, 2047));
        // The process tree must also leave out processes of another user.
        for (const auto &[pid, parent] : processes.processTree())
            QVERIFY(pid != 1);
    }

    void runningInstances()
    {
        QTemporaryDir dir;
        const QString bundle = dir.filePath(QStringLiteral("Tool.app"));
        writeBundle(bundle, QStringLiteral("com.example.tool"), kHelper);
        const QString executable = bundle + QStringLiteral("/Contents/MacOS/Tool");
        const ProcessInspection &processes = ProcessInspection::system();
        // Nothing runs from the new bundle yet, so the list starts empty.
        QVERIFY(processes.runningApplications(QStringLiteral("com.example.tool")).empty());

        // an instance that starts a copy of itself is still one instance
        Child parent;
        // Started by hand instead of through start(): VELTRANO_HELPER_CHILD makes the helper start
        // a copy of itself, and only its first output is awaited.
        parent.process->setProcessEnvironment(QProcessEnvironment());
        QProcessEnvironment env;
        env.insert(QStringLiteral("VELTRANO_HELPER_CHILD"), QStringLiteral("1"));
        parent.process->setProcessEnvironment(env);
        parent.process->start(executable, QStringList());
        QVERIFY(parent.process->waitForReadyRead(5000));
        auto running = processes.runningApplications(QStringLiteral("com.example.tool"));
        // The parent and its copy run the same executable, yet only the parent is listed.
        QCOMPARE(running.size(), size_t(1));
        QCOMPARE(running[0].pid, parent.pid());
        // bundlePath is compared with the path as built here, while executablePath is compared in
        // canonical form.
        QCOMPARE(running[0].bundlePath, bundle);
        QCOMPARE(running[0].executablePath, QFileInfo(executable).canonicalFilePath());
        QCOMPARE(running[0].bundleIdentifier, QStringLiteral("com.example.tool"));
        // launchDate is the same start time the inspection reports for that pid.
        QCOMPARE(running[0].launchDate, processes.startTime(parent.pid()));

        // the same executable started twice: two instances
        Child second;
        // A second, separate launch through start() counts as its own instance.
        QVERIFY(start(second, executable, {}, {}));
        running = processes.runningApplications(QStringLiteral("com.example.tool"));
        QCOMPARE(running.size(), size_t(2));
        // Only an exact identifier match counts; another identifier finds nothing.
        QVERIFY(processes.runningApplications(QStringLiteral("com.example.other")).empty());
    }

    // An update renames a new file over the executable: the instance keeps its path (the
    // kernel's " (deleted)" mark left out) and is still listed. A file that really carries the
    // mark in its name keeps it.
    void replacedExecutable_data()
    {
        // The second name already ends in " (deleted)", so the inspection must tell a real part of
        // the name from the kernel's mark.
        QTest::addColumn<QString>("name");
        QTest::newRow("plain name") << QStringLiteral("Tool");
        QTest::newRow("name ending in the mark") << QStringLiteral("Tool (deleted)");
    }
    void replacedExecutable()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        // The bundle path is made canonical first, so the reported executable path can be compared
        // with the literal path built below.
        const QString bundle = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/Tool.app");
        writeBundle(bundle, QStringLiteral("com.example.tool"), kHelper);
        const QString executable = bundle + QStringLiteral("/Contents/MacOS/") + name;
        // For the second row the executable is renamed and the Info.plist rewritten to name it.
        if (name != QLatin1String("Tool")) {
            QVERIFY(QFile::rename(bundle + QStringLiteral("/Contents/MacOS/Tool"), executable));
            test::writeInfoPlist(bundle,
                                 {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.tool")},
                                  {QStringLiteral("CFBundleExecutable"), name}});
        }
        Child instance;
        QVERIFY(start(instance, executable, {}, {}));
        const ProcessInspection &processes = ProcessInspection::system();
        QCOMPARE(processes.executablePath(instance.pid()), executable);

        // The update is copied into the same directory, so rename() replaces the executable in one
        // step while the instance still runs the old file.
        const QString update = bundle + QStringLiteral("/Contents/MacOS/update");
        QVERIFY(QFile::copy(kHelper, update));
        QVERIFY(::rename(QFile::encodeName(update).constData(), QFile::encodeName(executable).constData()) ==
                0);
        // After the replacement the path comes back without the kernel's mark, and in the second
        // row the name's own " (deleted)" is kept.
        QCOMPARE(processes.executablePath(instance.pid()), executable);
        const auto running = processes.runningApplications(QStringLiteral("com.example.tool"));
        // The replaced instance is still listed under its bundle, once, with the same path.
        QCOMPARE(running.size(), size_t(1));
        QCOMPARE(running[0].pid, instance.pid());
        QCOMPARE(running[0].executablePath, executable);
    }
};

// QTEST_GUILESS_MAIN provides a QCoreApplication without a GUI, which QProcess and QLocalServer
// need for their events.
QTEST_GUILESS_MAIN(TestProcessInspection)
#include "tst_process_inspection.moc"
