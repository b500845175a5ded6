// The judgement of a Codex desktop process from recorded start-up blocks and simulated process
// trees; the real /proc reading is exercised by tst_process_inspection and tst_codex_desktop.
#include "shared/CodexDesktopInstallation.h"
#include "shared/CodexDesktopProcess.h"
#include "support/FakeProcessInspection.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;
using Connection = CodexDesktopConnection;
using Pids = std::vector<pid_t>;
Q_DECLARE_METATYPE(veltrano::CodexDesktopConnection)

namespace {

const QString kHome = QStringLiteral("/home/u");
const QString kCodexHome = kHome + QStringLiteral("/.codex");
// The endpoint names the control socket under kCodexHome. The start-up rows accept a launch as
// configured only when the environment carries exactly this value, once.
const QString kEndpoint =
    QStringLiteral("ws+unix://localhost/home/u/.codex/app-server-control/app-server-control.sock:/");
const QString kBundle = QStringLiteral("/apps/Codex.app");
// A path inside the bundle that is not its main executable. It stands for a helper process that
// the bundle walk must still collect.
const QString kInside = kBundle + QStringLiteral("/Contents/Frameworks/Helper");

// Converts each string to UTF-8 bytes, the form ProcessStartup keeps for argument and environment
// entries.
QList<QByteArray> bytesList(const QStringList &strings)
{
    QList<QByteArray> list;
    for (const QString &s : strings)
        list.append(s.toUtf8());
    return list;
}

} // namespace

class TestCodexProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows pin the start-up rules. The arguments must be the main executable's path followed
    // only by entries beginning "-psn_", with at most 127 entries in all. HOME must equal the home
    // exactly, and PATH must be non-empty. The endpoint variable set once to the expected value
    // gives launchConfigured; an empty value, another value or a repeat gives unknown.
    void startup_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<Connection>("expected");
        const QStringList program{QStringLiteral("/apps/Codex.app/Contents/MacOS/Codex")};
        const QStringList base{"HOME=" + kHome, QStringLiteral("PATH=/usr/bin")};
        const QString url = QStringLiteral("CODEX_APP_SERVER_WS_URL=") + kEndpoint;
        QTest::newRow("program name alone") << program << base << Connection::requiresRestart;
        QTest::newRow("-psn_ arguments")
            << program + QStringList{"-psn_0_1", "-psn_x"} << base << Connection::requiresRestart;
        QTest::newRow("another argument")
            << program + QStringList{"-psn_0_1", "x"} << base << Connection::unknown;
        QTest::newRow("no arguments at all") << QStringList() << base << Connection::unknown;
        // 126 copies plus the program make 127 entries, which is still accepted. The next row's
        // 127 copies make 128 entries and tip the result to unknown.
        QTest::newRow("127 arguments")
            << program + QStringList(126, "-psn_") << base << Connection::requiresRestart;
        QTest::newRow("128 arguments") << program + QStringList(127, "-psn_") << base << Connection::unknown;
        QTest::newRow("with the endpoint")
            << program << base + QStringList{url} << Connection::launchConfigured;
        QTest::newRow("empty endpoint")
            << program << base + QStringList{"CODEX_APP_SERVER_WS_URL="} << Connection::unknown;
        QTest::newRow("another endpoint")
            << program << base + QStringList{"CODEX_APP_SERVER_WS_URL=x"} << Connection::unknown;
        QTest::newRow("endpoint twice") << program << base + QStringList{url, url} << Connection::unknown;
        // CODEX_HOME matching the expected home once is tolerated and leaves requiresRestart. A
        // second copy, or any other value, makes the start-up unknown.
        QTest::newRow("own Codex home")
            << program << base + QStringList{"CODEX_HOME=" + kCodexHome} << Connection::requiresRestart;
        QTest::newRow("Codex home twice")
            << program << base + QStringList{"CODEX_HOME=" + kCodexHome, "CODEX_HOME=" + kCodexHome}
            << Connection::unknown;
        QTest::newRow("another Codex home")
            << program << base + QStringList{"CODEX_HOME=/x"} << Connection::unknown;
        // Setting the user data path, or the forced command line even to an empty value, is enough
        // for unknown.
        QTest::newRow("user data path")
            << program << base + QStringList{"CODEX_ELECTRON_USER_DATA_PATH=/x"} << Connection::unknown;
        QTest::newRow("forced command line, empty")
            << program << base + QStringList{"CODEX_APP_SERVER_FORCE_CLI="} << Connection::unknown;
        QTest::newRow("no HOME") << program << QStringList{"PATH=/usr/bin"} << Connection::unknown;
        QTest::newRow("HOME with a trailing slash")
            << program << QStringList{"HOME=" + kHome + "/", "PATH=/usr/bin"} << Connection::unknown;
        QTest::newRow("empty PATH") << program << QStringList{"HOME=" + kHome, "PATH="}
                                    << Connection::unknown;
        // An entry with no "=" is passed over, so the endpoint after it still counts.
        QTest::newRow("entry without =")
            << program << base + QStringList{"junk", url} << Connection::launchConfigured;
        // Duplicates of names the judgement does not read are harmless.
        QTest::newRow("other names twice")
            << program << base + QStringList{"A=1", "A=2"} << Connection::requiresRestart;
        // Entries after an empty string are ignored. The doubled endpoint is therefore seen
        // neither as a repeat nor as configured, which leaves requiresRestart.
        QTest::newRow("empty string ends the environment")
            << program << base + QStringList{"", url, url} << Connection::requiresRestart;
    }
    void startup()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(Connection, expected);
        // This overload takes no process inspection, so uid rules play no part in these rows.
        const ProcessStartup startup{bytesList(arguments), bytesList(environment)};
        QCOMPARE(CodexDesktopProcess::startupConnection(
                     startup, kBundle + QStringLiteral("/Contents/MacOS/Codex"), kEndpoint, kCodexHome),
                 expected);
    }

    void startupOfAnotherUser()
    {
        // The pid overload reads the start-up through the inspection. Here the first argument is
        // only the bare name, yet the default process still yields requiresRestart, so only the
        // uid changes below turn the answer to unknown.
        test::FakeProcessInspection processes;
        test::FakeProcess process;
        process.executable = kBundle + QStringLiteral("/Contents/MacOS/Codex");
        process.startup = {{"Codex"}, {"HOME=" + kHome.toUtf8(), "PATH=/usr/bin"}};
        const pid_t pid = processes.add(process);
        QCOMPARE(CodexDesktopProcess::startupConnection(pid, kEndpoint, kCodexHome, processes),
                 Connection::requiresRestart);
        // A process of another uid is not judged at all.
        processes.find(pid)->uid = 1001;
        QCOMPARE(CodexDesktopProcess::startupConnection(pid, kEndpoint, kCodexHome, processes),
                 Connection::unknown);
        processes.find(pid)->uid = 1000;
        // With the caller at uid 0, even a process of uid 1000 gives unknown.
        processes.caller = 0;
        QCOMPARE(CodexDesktopProcess::startupConnection(pid, kEndpoint, kCodexHome, processes),
                 Connection::unknown);
    }

    // Descendants are reached only through collected processes.
    void bundledProcesses()
    {
        test::FakeProcessInspection processes;
        const auto add = [&](pid_t parent, const QString &executable, uid_t uid = 1000) {
            test::FakeProcess process;
            process.parent = parent;
            process.executable = executable;
            process.uid = uid;
            return processes.add(process);
        };
        const pid_t root = add(1, kBundle + QStringLiteral("/Contents/MacOS/Codex"));
        const pid_t helper = add(root, kInside);
        const pid_t outside = add(root, QStringLiteral("/usr/bin/node"));
        const pid_t underOutside = add(outside, kInside);
        const pid_t otherUser = add(root, kInside, 1001);
        const pid_t nextToBundle = add(root, QStringLiteral("/apps/Codex.app.old/Contents/MacOS/Codex"));
        const pid_t grandchild = add(helper, kInside);
        Q_UNUSED(underOutside);
        Q_UNUSED(otherUser);
        Q_UNUSED(nextToBundle);

        // Only root, helper and grandchild come back, with root first. The other user's helper is
        // dropped, and the sibling ".old" bundle, though its path starts with the same text, is
        // not inside. The node child is not collected, so its descendant is never reached.
        QCOMPARE(CodexDesktopProcess::bundledProcesses(root, kBundle, processes),
                 (Pids{root, helper, grandchild}));
        // the root's own ownership decides everything
        processes.find(root)->uid = 1001;
        QVERIFY(CodexDesktopProcess::bundledProcesses(root, kBundle, processes).empty());
        processes.find(root)->uid = 1000;
        // With the caller as root the walk returns nothing, even from a root owned by uid 1000.
        processes.caller = 0;
        QVERIFY(CodexDesktopProcess::bundledProcesses(root, kBundle, processes).empty());
    }

    void bundledProcessesAtMost32()
    {
        test::FakeProcessInspection processes;
        test::FakeProcess process;
        process.executable = kInside;
        // The root and all 40 children run inside the bundle, so only the cap limits the result.
        const pid_t root = processes.add(process);
        process.parent = root;
        for (int i = 0; i < 40; ++i)
            processes.add(process);
        const Pids found = CodexDesktopProcess::bundledProcesses(root, kBundle, processes);
        // The walk stops at 32 entries and keeps the root first.
        QCOMPARE(found.size(), size_t(32));
        QCOMPARE(found.front(), root);
    }

    void socketConnection_data()
    {
        QTest::addColumn<QByteArrayList>("peers");
        QTest::addColumn<int>("descriptors");
        QTest::addColumn<uid_t>("caller");
        QTest::addColumn<bool>("connected");
        const QByteArray path = "/home/u/.codex/app-server-control/app-server-control.sock";
        // The exact socket path must appear among the peers. 2,047 descriptors still allow a match
        // and 2,048 do not. Another user's process, or a root caller, gives false.
        QTest::newRow("connected") << QByteArrayList{"/x", path} << 8 << uid_t(1000) << true;
        QTest::newRow("another peer") << QByteArrayList{"/x"} << 8 << uid_t(1000) << false;
        QTest::newRow("2,047 descriptors") << QByteArrayList{path} << 2047 << uid_t(1000) << true;
        QTest::newRow("2,048 descriptors") << QByteArrayList{path} << 2048 << uid_t(1000) << false;
        QTest::newRow("another user's process") << QByteArrayList{path} << 8 << uid_t(1001) << false;
        QTest::newRow("as root") << QByteArrayList{path} << 8 << uid_t(0) << false;
    }
    void socketConnection()
    {
        QFETCH(QByteArrayList, peers);
        QFETCH(int, descriptors);
        QFETCH(uid_t, caller);
        QFETCH(bool, connected);
        test::FakeProcessInspection processes;
        test::FakeProcess process;
        process.socketPeers = peers;
        process.descriptors = descriptors;
        const pid_t pid = processes.add(process);
        // Only the caller varies. The process keeps the fake's default uid, so the 1001 row makes
        // it another user's process.
        processes.caller = caller;
        QCOMPARE(
            CodexDesktopProcess::hasSocketConnection(
                pid, QStringLiteral("/home/u/.codex/app-server-control/app-server-control.sock"), processes),
            connected);
    }

    // The fake reports every process as an unfiltered /proc would: each refusal below is made by
    // the code under test. X runs the bundle's main executable as a child of R, a helper of the
    // bundle that runs as the caller.
    void refusals_data()
    {
        QTest::addColumn<uid_t>("effective");
        QTest::addColumn<uid_t>("real");
        QTest::addColumn<uid_t>("caller");
        QTest::addColumn<uid_t>("effectiveCaller");
        QTest::addColumn<bool>("owned");
        // Ownership needs the process's effective and real uids both equal to the caller, and
        // neither of the caller's uids may be 0. Each of the other rows breaks one of these.
        QTest::newRow("own process") << uid_t(1000) << uid_t(1000) << uid_t(1000) << uid_t(1000) << true;
        QTest::newRow("another user's process")
            << uid_t(1001) << uid_t(1001) << uid_t(1000) << uid_t(1000) << false;
        QTest::newRow("real user another")
            << uid_t(1000) << uid_t(1001) << uid_t(1000) << uid_t(1000) << false;
        QTest::newRow("effective user another")
            << uid_t(1001) << uid_t(1000) << uid_t(1000) << uid_t(1000) << false;
        QTest::newRow("caller is root") << uid_t(0) << uid_t(0) << uid_t(0) << uid_t(0) << false;
        QTest::newRow("caller's real user is root")
            << uid_t(0) << uid_t(0) << uid_t(0) << uid_t(1000) << false;
        QTest::newRow("caller's effective user is root")
            << uid_t(1000) << uid_t(1000) << uid_t(1000) << uid_t(0) << false;
    }
    void refusals()
    {
        QFETCH(uid_t, effective);
        QFETCH(uid_t, real);
        QFETCH(uid_t, caller);
        QFETCH(uid_t, effectiveCaller);
        QFETCH(bool, owned);
        QTemporaryDir dir;
        const QString bundle = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/Codex.app");
        const QString executable = bundle + QStringLiteral("/Contents/MacOS/Codex");
        // The bundle is written to disk with an Info.plist naming its identifier and executable,
        // which runningApplications is asked about at the end.
        test::writeInfoPlist(bundle,
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.openai.codex")},
                              {QStringLiteral("CFBundleExecutable"), QStringLiteral("Codex")}});
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
        test::writeFile(executable, "");

        test::FakeProcessInspection processes;
        processes.caller = caller;
        processes.effectiveCaller = effectiveCaller;
        test::FakeProcess helper;
        helper.uid = caller;
        helper.executable = bundle + QStringLiteral("/Contents/Frameworks/Helper");
        // R runs as the caller in every row, so it is collected whenever inspection is allowed at
        // all.
        const pid_t r = processes.add(helper);
        test::FakeProcess process;
        process.parent = r;
        process.uid = effective;
        process.realUid = real;
        process.executable = executable;
        process.startup = {{QFile::encodeName(executable)}, {"HOME=" + kHome.toUtf8(), "PATH=/usr/bin"}};
        process.socketPeers = {"/s.sock"};
        const pid_t x = processes.add(process);

        // Every entry point must refuse the same processes: ownedProcess, the start-up judgement,
        // the socket check and the walk from X all follow owned.
        QCOMPARE(CodexDesktopProcess::ownedProcess(x, processes).has_value(), owned);
        QCOMPARE(CodexDesktopProcess::startupConnection(x, kEndpoint, kCodexHome, processes),
                 owned ? Connection::requiresRestart : Connection::unknown);
        QCOMPARE(CodexDesktopProcess::hasSocketConnection(x, QStringLiteral("/s.sock"), processes), owned);
        QCOMPARE(CodexDesktopProcess::bundledProcesses(x, bundle, processes), owned ? Pids{x} : Pids());
        // When either caller uid is 0, the walk from R returns nothing. Otherwise R comes back,
        // followed by X only when X is owned.
        const bool inspecting = caller != 0 && effectiveCaller != 0;
        const Pids collected = !inspecting ? Pids() : owned ? Pids{r, x} : Pids{r};
        QCOMPARE(CodexDesktopProcess::bundledProcesses(r, bundle, processes), collected);
        // Listing by bundle identifier reports X only when it is owned.
        const auto running = processes.runningApplications(QStringLiteral("com.openai.codex"));
        QCOMPARE(running.size(), size_t(owned ? 1 : 0));
        if (owned)
            QCOMPARE(running.front().pid, x);
    }

    void peerSocketPath()
    {
        // With no second path the alias comes back, and a second path equal to it keeps it. A
        // differing second path yields nullopt.
        const QString alias = QStringLiteral("/nonexistent-a/app-server-control.sock");
        QCOMPARE(CodexDesktopProcess::peerSocketPath(alias, std::nullopt), alias);
        QCOMPARE(CodexDesktopProcess::peerSocketPath(alias, alias), alias);
        QCOMPARE(CodexDesktopProcess::peerSocketPath(alias, QStringLiteral("/nonexistent-b/x.sock")),
                 std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestCodexProcess)
#include "tst_codex_process.moc"
