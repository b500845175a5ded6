/*
 * Tests HostController's static helpers and several whole-controller flows against real temporary
 * files. The flows cover loading damaged and valid configurations, mapping service state to a
 * connection and its title, building the child launch environment, finding executables on a search
 * path, and locating the bundled host and Node.js. They also cover storing resolved tool paths,
 * binding and clearing an account device, reacting to status changes, and locating and detecting a
 * desktop application bundle. Several tests change the process's current directory or PATH and put
 * them back before finishing.
 */
#include "HostControllerFixture.h"
#include "HostControllerParts.h"
#include "app/host/DeepSeekDesktop.h"
#include "platform/ApplicationRegistry.h"
#include "platform/ProcessInspection.h"
#include "shared/AppError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace veltrano;
using namespace veltrano::test;

// Registers Connection as a metatype, so QTest data columns and QFETCH can carry it.
Q_DECLARE_METATYPE(Connection)

namespace {

// Writes a tiny shell script with owner-only permissions. With executable=false the file exists
// but lacks the execute bit, which the lookup tests use to check that such files are skipped.
void makeExecutable(const QString &path, bool executable = true)
{
    QDir().mkpath(QFileInfo(path).path());
    writeFile(path, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(path, executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                           : QFile::ReadOwner | QFile::WriteOwner);
}

// Builds a minimal app bundle whose Info.plist names the given identifier and whose main
// executable is Contents/MacOS/App. With executable=false that file gets no execute permission.
void makeBundle(const QString &path, const QString &identifier, bool executable = true)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    test::writeInfoPlist(path, {{QStringLiteral("CFBundleIdentifier"), identifier},
                                {QStringLiteral("CFBundleExecutable"), QStringLiteral("App")}});
    makeExecutable(path + QStringLiteral("/Contents/MacOS/App"), executable);
}

// Answers every application lookup with the same optional path, whatever identifier is asked for.
class FixedRegistry final : public ApplicationRegistry {
public:
    std::optional<QString> answer;
    std::optional<QString> applicationPath(const QString &) const override { return answer; }
};

// One instance of a bundle (pid 100, with a helper it started from its own executable).
class FakeProcesses final : public ProcessInspection {
public:
    // The path reported for pids 100 and 101. Every other pid reports /sbin/init.
    QString executable;
    mutable QList<std::optional<qint64>> startTimes; // answers in turn; the last one repeats

    // Every process record below uses uid 1000, so all of them belong to the caller.
    uid_t callerUid() const override { return 1000; }
    uid_t callerEffectiveUid() const override { return 1000; }
    std::vector<std::pair<pid_t, pid_t>> processTree() const override
    {
        // Pairs of pid and parent pid: process 1, the bundle's process 100, and its child 101.
        return {{1, 0}, {100, 1}, {101, 100}};
    }
    std::optional<ProcessRecord> record(pid_t pid) const override
    {
        if (pid == 100 || pid == 101)
            return ProcessRecord{pid, pid == 101 ? 100 : 1, 1000, 1000};
        return std::nullopt;
    }
    std::optional<QString> executablePath(pid_t pid) const override
    {
        if (pid == 100 || pid == 101)
            return executable;
        return QStringLiteral("/sbin/init");
    }
    // Startup details and socket peers are never available from this source.
    std::optional<ProcessStartup> startup(pid_t, qsizetype) const override { return std::nullopt; }
    std::optional<qint64> startTime(pid_t) const override
    {
        // Takes the front entry while more than one remains, so {5, nullopt} answers 5 and then
        // nullopt on every later call. An empty list answers nullopt.
        return startTimes.size() > 1 ? startTimes.takeFirst() : startTimes.value(0);
    }
    std::optional<QList<QByteArray>> unixSocketPeers(pid_t, int) const override { return std::nullopt; }
};

// The tool directories every child's search path ends with, written out once.
QString fixedTail(const QString &home)
{
    // The tests compare the joined string exactly, so this list must match the launch
    // environment's tail entry for entry and in order, with the home-relative entries first.
    return QStringList{home + QStringLiteral("/.local/bin"),
                       home + QStringLiteral("/.volta/bin"),
                       home + QStringLiteral("/.asdf/shims"),
                       home + QStringLiteral("/bin"),
                       QStringLiteral("/opt/homebrew/bin"),
                       QStringLiteral("/usr/local/bin"),
                       QStringLiteral("/opt/local/bin"),
                       QStringLiteral("/usr/bin"),
                       QStringLiteral("/bin"),
                       QStringLiteral("/usr/sbin"),
                       QStringLiteral("/sbin"),
                       QStringLiteral("/Applications/ChatGPT.app/Contents/Resources"),
                       QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/"
                                      "Contents/MacOS")}
        .join(QLatin1Char(':'));
}

} // namespace

// QtTest runs each slot that has a _data twin once per row of that table.
class HostControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initialLoad_data()
    {
        // An empty file means no configuration file exists. damaged says whether loading should
        // report a problem.
        QTest::addColumn<std::optional<QByteArray>>("file");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("no file") << std::optional<QByteArray>() << false;
        // Truncated JSON and a string where a bool is expected both count as damaged.
        QTest::newRow("invalid JSON") << std::optional<QByteArray>("{\"relayUrl\": ") << true;
        QTest::newRow("wrong type") << std::optional<QByteArray>("{\"includeCodexHistory\": \"yes\"}")
                                    << true;
        QTest::newRow("valid") << std::optional<QByteArray>("{\"includeCodexHistory\": true}") << false;
    }
    void initialLoad()
    {
        QFETCH(std::optional<QByteArray>, file);
        QFETCH(bool, damaged);
        ControllerFixture fixture;
        if (file)
            writeFile(fixture.data.configuration(), *file);
        const auto controller = fixture.make();
        // A damaged file yields a problem longer than its fixed prefix, so detail follows the
        // prefix. The defaults replace the file's content.
        if (damaged) {
            QVERIFY(controller->problem());
            QVERIFY(controller->problem()->startsWith(QStringLiteral("无法读取 Veltrano 设置。\n")));
            QVERIFY(controller->problem()->size() > QStringLiteral("无法读取 Veltrano 设置。\n").size());
            QCOMPARE(controller->configuration(), HostConfiguration());
            // The controller must neither rewrite nor delete a file it could not read.
            QCOMPARE(readFile(fixture.data.configuration()), *file); // not touched
        } else {
            QVERIFY(!controller->problem());
        }
        // Only the valid row ends with includeCodexHistory true. Every other row keeps the default
        // false.
        QCOMPARE(controller->configuration().includeCodexHistory, file && !damaged);
        // In every row the freshly loaded controller cannot start and reports stopped.
        QVERIFY(!controller->canStart());
        QCOMPARE(controller->connection(), Connection::stopped);
    }

    void pausedAtCreation()
    {
        ControllerFixture fixture;
        fixture.writeConfiguration(boundConfiguration());
        // The pause flag is read from user defaults when the controller is made, so it has to be
        // set before make().
        fixture.defaults->setBool(QStringLiteral("connectionServicePaused"), true);
        const auto controller = fixture.make();
        controller->setAccountAccess(kAccount);
        // Paused blocks starting even though the account is connected.
        QVERIFY(controller->isPaused());
        QVERIFY(!controller->canStart());
        QVERIFY(controller->isAccountConnected());
        QVERIFY(!controller->hasLog());
        QCOMPARE(controller->updater().version(), QStringLiteral("1.0.0"));
    }

    void connectionTable_data()
    {
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("service");
        QTest::addColumn<std::optional<QString>>("state");
        QTest::addColumn<Connection>("expected");
        QTest::addColumn<QString>("title");
        const auto none = std::optional<QString>();
        const auto state = [](const char *text) { return std::optional<QString>(QString::fromLatin1(text)); };
        // Stopping wins over every other input, even a service reporting online.
        QTest::newRow("stopping while online")
            << true << true << state("online") << Connection::stopping << "正在停止";
        // Without a service the status is not consulted.
        QTest::newRow("no service") << false << false << state("online") << Connection::stopped << "已停止";
        // A service with no status yet counts as starting, the same as an unknown state.
        QTest::newRow("no status yet") << false << true << none << Connection::starting << "连接中";
        QTest::newRow("starting") << false << true << state("starting") << Connection::starting << "连接中";
        QTest::newRow("unknown state")
            << false << true << state("dreaming") << Connection::starting << "连接中";
        QTest::newRow("online") << false << true << state("online") << Connection::online << "已连接";
        QTest::newRow("offline") << false << true << state("offline") << Connection::offline << "已离线";
        QTest::newRow("error") << false << true << state("error") << Connection::error << "连接错误";
        // States match case-sensitively, so "Online" is unknown and falls back to starting.
        QTest::newRow("case matters") << false << true << state("Online") << Connection::starting << "连接中";
    }
    void connectionTable()
    {
        QFETCH(bool, stopping);
        QFETCH(bool, service);
        QFETCH(std::optional<QString>, state);
        QFETCH(Connection, expected);
        QFETCH(QString, title);
        std::optional<HostStatus> status;
        if (state) {
            status.emplace();
            status->state = *state;
        }
        // connection() is a static function of its three inputs, so no controller is needed.
        const Connection connection = HostController::connection(stopping, service, status);
        QCOMPARE(connection, expected);
        QCOMPARE(veltrano::title(connection), title);
    }

    void launchEnvironment_data()
    {
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<std::optional<QString>>("claude");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<std::optional<QString>>("expectedClaude");
        const QString home = QStringLiteral("/home/someone");
        const auto none = std::optional<QString>();
        const auto text = [](const QString &value) { return std::optional<QString>(value); };
        // An absent PATH or an empty one yields just the fixed tail.
        QTest::newRow("no PATH") << none << none << fixedTail(home) << none;
        QTest::newRow("empty PATH") << text(QString()) << none << fixedTail(home) << none;
        // Repeated entries are kept and the empty entry between them is dropped:
        // /usr/bin::/usr/bin becomes /usr/bin:/usr/bin: followed by the tail.
        QTest::newRow("duplicates stay") << text(QStringLiteral("/usr/bin::/usr/bin")) << none
                                         << QStringLiteral("/usr/bin:/usr/bin:") + fixedTail(home) << none;
        // Empty entries at either end vanish, and the caller's own entries come before the tail.
        QTest::newRow("own entries first") << text(QStringLiteral(":/x/bin:")) << none
                                           << QStringLiteral("/x/bin:") + fixedTail(home) << none;
        // An empty config directory variable is removed instead of being passed on.
        QTest::newRow("empty claude dir") << none << text(QString()) << fixedTail(home) << none;
        // The directory is cleaned of .. and the trailing slash: /tmp/a/../b/ becomes /tmp/b.
        QTest::newRow("claude dir standardized") << none << text(QStringLiteral("/tmp/a/../b/"))
                                                 << fixedTail(home) << text(QStringLiteral("/tmp/b"));
        // A relative directory is made absolute against the current directory and cleaned of ./
        // along the way.
        QTest::newRow("relative claude dir")
            << none << text(QStringLiteral("conf/./claude")) << fixedTail(home)
            << text(QDir::currentPath() + QStringLiteral("/conf/claude"));
    }
    void launchEnvironment()
    {
        QFETCH(std::optional<QString>, path);
        QFETCH(std::optional<QString>, claude);
        QFETCH(QString, expectedPath);
        QFETCH(std::optional<QString>, expectedClaude);
        // Starts empty rather than from the process environment, so only the variables inserted
        // here can appear.
        QProcessEnvironment base;
        base.insert(QStringLiteral("KEEP"), QStringLiteral("1"));
        if (path)
            base.insert(QStringLiteral("PATH"), *path);
        if (claude)
            base.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), *claude);
        const auto environment = HostController::launchEnvironment(base, QStringLiteral("/home/someone"));
        QCOMPARE(environment.value(QStringLiteral("PATH")), expectedPath);
        QCOMPARE(environment.contains(QStringLiteral("CLAUDE_CONFIG_DIR")), expectedClaude.has_value());
        if (expectedClaude)
            QCOMPARE(environment.value(QStringLiteral("CLAUDE_CONFIG_DIR")), *expectedClaude);
        // Unrelated variables pass through unchanged.
        QCOMPARE(environment.value(QStringLiteral("KEEP")), QStringLiteral("1"));
    }

    void executableLookup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // relative to the temporary directory; empty: none
        // Search follows the order of the path entries, and one comes before two.
        QTest::newRow("first directory wins") << "tool"
                                              << "one/tool";
        // A directory named like the command in an earlier entry does not count as a match.
        QTest::newRow("directory named like the command is skipped") << "dir-tool"
                                                                     << "two/dir-tool";
        QTest::newRow("file without execute permission is skipped") << "plain"
                                                                    << "two/plain";
        // A leading ~ expands to the home argument passed in, not the real home directory.
        QTest::newRow("tilde path") << "~/bin/tool"
                                    << "home/bin/tool";
        // A ~ name is checked only at its expanded location and never through the search path
        // entries.
        QTest::newRow("tilde path only at the expanded place") << "~/bin/missing"
                                                               << "";
        // A name with a slash is checked as a path and returned without normalising. Here
        // one/../two/plain reaches the executable two/plain, even though one/plain itself is not
        // executable.
        QTest::newRow("path kept as written") << "one/../two/plain"
                                              << "one/../two/plain";
        // cwd-tool sits in the current directory during the lookup, yet a bare name is looked for
        // only on the search path.
        QTest::newRow("bare name never from the current directory") << "cwd-tool"
                                                                    << "";
        QTest::newRow("not found") << "nothing"
                                   << "";
    }
    void executableLookup()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir directory;
        const QString root = directory.path();
        // one holds tool, a directory named dir-tool and a non-executable plain. two holds
        // executable copies of all three names.
        makeExecutable(root + QStringLiteral("/one/tool"));
        makeExecutable(root + QStringLiteral("/two/tool"));
        QDir().mkpath(root + QStringLiteral("/one/dir-tool"));
        makeExecutable(root + QStringLiteral("/two/dir-tool"));
        makeExecutable(root + QStringLiteral("/one/plain"), false);
        makeExecutable(root + QStringLiteral("/two/plain"));
        makeExecutable(root + QStringLiteral("/home/bin/tool"));
        makeExecutable(root + QStringLiteral("/cwd-tool"));
        // The lookup runs from root, so the cwd-tool row would find that file if the current
        // directory were ever searched.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(root);
        // The empty entry between the two directories checks that an empty entry is not read as
        // the current directory.
        const QString searchPath = root + QStringLiteral("/one::") + root + QStringLiteral("/two");
        // Only relative names starting with one/ are anchored to root. ~ names and bare names pass
        // through as written.
        const QString lookupName =
            name.startsWith(QLatin1String("one/")) ? root + QLatin1Char('/') + name : name;
        const auto found =
            HostController::executableURL(lookupName, searchPath, root + QStringLiteral("/home"));
        // Restored before the checks, because a failing QVERIFY or QCOMPARE returns from the slot
        // at once.
        QDir::setCurrent(previous);
        if (expected.isEmpty())
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
        else
            QCOMPARE(found.value_or(QString()), root + QLatin1Char('/') + expected);
    }

    void bundledHost()
    {
        QTemporaryDir directory;
        const QString root = directory.path();
        const QString bundle = root + QStringLiteral("/Test.app");
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), root + QStringLiteral("/bin"));
        // With no host script in the bundle, the call throws before any search for Node.js.
        QVERIFY_THROWS_EXCEPTION(
            AppError, HostController::bundledHost(Bundle(bundle), QStringLiteral("main"), environment, root));
        try {
            HostController::bundledHost(Bundle(bundle), QStringLiteral("main"), environment, root);
        } catch (const AppError &error) {
            QCOMPARE(error.message(), QStringLiteral("应用缺少 Veltrano 服务组件。"));
        }

        // The script path is Contents/Resources/host/ followed by the script name and .mjs.
        const QString script = bundle + QStringLiteral("/Contents/Resources/host/main.mjs");
        QDir().mkpath(QFileInfo(script).path());
        writeFile(script, "// host\n");
        try {
            HostController::bundledHost(Bundle(bundle), QStringLiteral("main"), environment, root);
            // Reaching this line means nothing was thrown, which fails the test.
            QFAIL("found a Node.js where there is none");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), QStringLiteral("找不到 Node.js。请安装 Node.js 22 或更新版本。"));
        }

        // With node only on PATH, that node is paired with the script.
        makeExecutable(root + QStringLiteral("/bin/node"));
        QCOMPARE(HostController::bundledHost(Bundle(bundle), QStringLiteral("main"), environment, root),
                 (HostCommand{root + QStringLiteral("/bin/node"), script}));
        // A node inside Contents/MacOS wins over the one on PATH.
        makeExecutable(bundle + QStringLiteral("/Contents/MacOS/VeltranoNode"));
        QCOMPARE(HostController::bundledHost(Bundle(bundle), QStringLiteral("main"), environment, root).node,
                 bundle + QStringLiteral("/Contents/MacOS/VeltranoNode"));
        // A configured Node.js that is missing is skipped; one that exists wins.
        environment.insert(QStringLiteral("VELTRANO_NODE_BINARY"), root + QStringLiteral("/missing/node"));
        // VELTRANO_NODE_BINARY pointing at a missing file falls back to the bundled node.
        QCOMPARE(HostController::bundledHost(Bundle(bundle), QStringLiteral("main"), environment, root).node,
                 bundle + QStringLiteral("/Contents/MacOS/VeltranoNode"));
        makeExecutable(root + QStringLiteral("/custom/node"));
        environment.insert(QStringLiteral("VELTRANO_NODE_BINARY"), root + QStringLiteral("/custom/node"));
        QCOMPARE(HostController::bundledHost(Bundle(bundle), QStringLiteral("main"), environment, root).node,
                 root + QStringLiteral("/custom/node"));
    }

    void applyStoresResolvedPaths()
    {
        ControllerFixture fixture;
        const QString tools = fixture.directory.filePath(QStringLiteral("tools"));
        makeExecutable(tools + QStringLiteral("/claude-tool"));
        const QByteArray previousPath = qgetenv("PATH");
        // PATH names only the tools directory, so a bare claude-tool resolves there. The original
        // value is put back at the end of the slot.
        qputenv("PATH", tools.toLocal8Bit());
        HostConfiguration initial;
        // Saved in the initial file, so the blank draft below has a value to clear.
        initial.codexBin = QStringLiteral("/somewhere/codex");
        fixture.writeConfiguration(initial);
        const auto controller = fixture.make();

        // Advancing 5 seconds makes the first scheduled check overdue, so a later reset to now
        // becomes visible.
        fixture.clock.advance(std::chrono::seconds(5));
        const Clock::Instant firstDue = HostControllerParts::claude(*controller).check().next;
        QVERIFY(firstDue < fixture.clock.now());
        HostConfiguration draft = controller->configuration();
        // A whitespace-only value clears the override. Surrounding whitespace is trimmed before
        // the lookup.
        draft.codexBin = QStringLiteral("   ");
        draft.claudeBin = QStringLiteral(" claude-tool\n");
        draft.includeCodexHistory = true; // not taken from the draft
        QVERIFY(controller->apply(draft));
        QVERIFY(!controller->problem());
        // The bare name is stored as the absolute path found on PATH.
        QCOMPARE(controller->configuration().claudeBin, tools + QStringLiteral("/claude-tool"));
        QVERIFY(!controller->configuration().codexBin);
        QVERIFY(!controller->configuration().includeCodexHistory);
        const QByteArray saved = readFile(fixture.data.configuration());
        QVERIFY(!saved.contains("codexBin"));
        QVERIFY(saved.contains("claude-tool"));
        QCOMPARE(HostControllerParts::claude(*controller).check().next,
                 fixture.clock.now()); // a new tool is checked at once

        // Unchanged paths: nothing written, the check not moved.
        fixture.clock.advance(std::chrono::seconds(5));
        // Removing the file lets the next assertion show that an unchanged apply writes nothing.
        QFile::remove(fixture.data.configuration());
        QVERIFY(controller->apply(controller->configuration()));
        QVERIFY(!QFile::exists(fixture.data.configuration()));
        QVERIFY(HostControllerParts::claude(*controller).check().next < fixture.clock.now());

        draft = controller->configuration();
        draft.codexBin = QStringLiteral("no-such-codex");
        // A name that cannot be found fails the apply, sets a problem and writes no file.
        QVERIFY(!controller->apply(draft));
        QCOMPARE(controller->problem(),
                 std::optional<QString>(QStringLiteral("找不到指定的 Codex 可执行文件。")));
        QVERIFY(!QFile::exists(fixture.data.configuration()));

        // A relative path is stored as the absolute path it named.
        const QString previousDirectory = QDir::currentPath();
        // Relative names resolve against the current directory. It is put back before the checks,
        // since a failed check returns early.
        QDir::setCurrent(fixture.directory.path());
        draft = controller->configuration();
        // A relative name with a slash is resolved against the current directory, and any
        // executable file is accepted, here claude-tool.
        draft.codexBin = QStringLiteral("tools/claude-tool");
        const bool applied = controller->apply(draft);
        QDir::setCurrent(previousDirectory);
        QVERIFY(applied);
        QCOMPARE(controller->configuration().codexBin,
                 std::optional<QString>(tools + QStringLiteral("/claude-tool")));

        // An override naming a missing file means no executable, whatever PATH holds.
        makeExecutable(tools + QStringLiteral("/claude"));
        HostConfiguration missing = controller->configuration();
        missing.claudeBin = tools + QStringLiteral("/gone");
        fixture.writeConfiguration(missing);
        // A second controller loads the edited file, because the first one's configuration in
        // memory is unchanged.
        const auto other = fixture.make();
        QVERIFY(!other->agentIsInstalled(Agent::claude));
        qputenv("PATH", previousPath);
    }

    void accountBinding()
    {
        ControllerFixture fixture;
        const auto controller = fixture.make();
        QSignalSpy changed(controller.get(), &HostController::changed);

        // The first call creates the device identity and saves it.
        const DeviceIdentity first = controller->accountDeviceIdentity();
        QVERIFY(canonicalUuid(first.id));
        QVERIFY(!first.key.isEmpty());
        const QByteArray saved = readFile(fixture.data.configuration());
        QFile::remove(fixture.data.configuration());
        // A second call returns the same identity without writing the file.
        QCOMPARE(controller->accountDeviceIdentity(), first);
        QVERIFY(!QFile::exists(fixture.data.configuration())); // the second call writes nothing
        writeFile(fixture.data.configuration(), saved);

        try {
            // Without setAccountAccess the activation throws, and the saved file stays byte for
            // byte as it was.
            controller->activateAccountDevice(kAccount, first.id, QStringLiteral("token"));
            QFAIL("activated without access");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), QStringLiteral("请重新登录 Veltrano。"));
        }
        QCOMPARE(readFile(fixture.data.configuration()), saved);

        controller->setAccountAccess(kAccount);
        try {
            // A host id that is not a UUID is rejected, even with access granted.
            controller->activateAccountDevice(kAccount, QStringLiteral("not-a-uuid"),
                                              QStringLiteral("token"));
            QFAIL("activated with a bad host id");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), QStringLiteral("请先在此 Mac 登录 Veltrano。"));
        }
        QCOMPARE(readFile(fixture.data.configuration()), saved);

        // Paused, so the binding is saved but nothing starts.
        fixture.defaults->setBool(QStringLiteral("connectionServicePaused"), true);
        // A new controller is needed, because the pause flag is read only when a controller is
        // made.
        const auto paused = fixture.make();
        paused->setAccountAccess(kAccount);
        paused->activateAccountDevice(kAccount, first.id, QStringLiteral("token"));
        QVERIFY(!paused->hasService());
        QCOMPARE(paused->configuration().hostToken, std::optional<QString>(QStringLiteral("token")));
        QVERIFY(paused->isAccountConnected());

        // Clearing drops the token and the account id but keeps the host id and key in the saved
        // file.
        paused->clearAccountDevice();
        QVERIFY(!paused->configuration().hostToken);
        QVERIFY(!paused->configuration().accountId);
        const QByteArray cleared = readFile(fixture.data.configuration());
        QVERIFY(cleared.contains(first.id.toUtf8()));
        QVERIFY(cleared.contains("hostKey"));
        QFile::remove(fixture.data.configuration());
        paused->clearAccountDevice(); // unbound: no write
        QVERIFY(!QFile::exists(fixture.data.configuration()));
        // Only checks that the first controller announced at least one change.
        QVERIFY(changed.count() > 0);
    }

    void statusReactions_data()
    {
        QTest::addColumn<QString>("previous"); // empty: none published yet
        QTest::addColumn<QByteArray>("next");
        QTest::addColumn<bool>("claudeFailed");
        QTest::addColumn<bool>("codexOpened");
        QTest::addColumn<bool>("checkDue");
        QTest::addColumn<bool>("claudeCleared");
        QTest::addColumn<bool>("codexDone");
        // Both agents are online and ready.
        const QByteArray readyBoth =
            "{\"state\": \"online\", \"agents\": [{\"id\": \"claude\", \"name\": \"C\", "
            "\"status\": \"ready\"}, {\"id\": \"codex\", \"name\": \"X\", \"status\": \"ready\"}]}";
        // Moving into online, from no status or from starting, schedules a check.
        QTest::newRow("first online")
            << QString() << QByteArray("{\"state\": \"online\"}") << false << false << true << false << false;
        QTest::newRow("starting to online") << "starting" << QByteArray("{\"state\": \"online\"}") << false
                                            << false << true << false << false;
        // Staying online does not schedule another check.
        QTest::newRow("online again") << "online" << readyBoth << false << false << false << false << false;
        QTest::newRow("offline") << QString() << QByteArray("{\"state\": \"offline\"}") << false << false
                                 << false << false << false;
        // Ready agents clear a failed setup or end an opened login only when that flag was set.
        QTest::newRow("ready clears a failed setup")
            << "online" << readyBoth << true << false << false << true << false;
        QTest::newRow("ready ends an opened sign-in")
            << "online" << readyBoth << false << true << false << false << true;
        // The second id is "Codex" with a capital C and the first agent is still in setup, so
        // neither the login nor the failure changes.
        QTest::newRow("not ready leaves them")
            << "online"
            << QByteArray(
                   "{\"state\": \"online\", \"agents\": [{\"id\": \"claude\", \"name\": \"C\", "
                   "\"status\": \"setup\"}, {\"id\": \"Codex\", \"name\": \"X\", \"status\": \"ready\"}]}")
            << true << true << false << false << false;
    }
    void statusReactions()
    {
        QFETCH(QString, previous);
        QFETCH(QByteArray, next);
        QFETCH(bool, claudeFailed);
        QFETCH(bool, codexOpened);
        std::optional<HostStatus> before;
        if (!previous.isEmpty()) {
            before = HostStatus();
            before->state = previous;
        }
        // react() takes the previous status, the new one and the two flags, and returns what
        // should change. Nothing is applied here.
        const auto reaction =
            StatusMonitor::react(before, HostStatus::decode(next), claudeFailed, codexOpened);
        QTEST(reaction.claudeCheckDue, "checkDue");
        QTEST(reaction.claudeFailureCleared, "claudeCleared");
        QTEST(reaction.codexTerminalLoginDone, "codexDone");
    }

    void deepSeekDesktop()
    {
        QTemporaryDir directory;
        const QString root = directory.path();
        const QString system = root + QStringLiteral("/Applications");
        const QString home = root + QStringLiteral("/home");
        FixedRegistry registry;
        // With no registry answer and no bundles, nothing is found.
        QVERIFY(!DeepSeekDesktop::locate(registry, system, home));

        // The system copy carries the right name but a different identifier, so it is passed over
        // and the home copy with the matching identifier is chosen.
        makeBundle(system + QStringLiteral("/DeepSeek Harness.app"), QStringLiteral("com.example.other"));
        makeBundle(home + QStringLiteral("/Applications/DeepSeek Harness.app"), DeepSeekDesktop::identifier);
        auto found = DeepSeekDesktop::locate(registry, system, home);
        QVERIFY(found);
        QCOMPARE(found->url(), home + QStringLiteral("/Applications/DeepSeek Harness.app"));
        // cli() stays empty until the runtime binary exists inside the bundle.
        QVERIFY(!found->cli());
        makeExecutable(found->url() + QStringLiteral("/Contents/Resources/runtime/cli/bin/dsh"));
        QCOMPARE(found->cli(), std::optional<QString>(
                                   found->url() + QStringLiteral("/Contents/Resources/runtime/cli/bin/dsh")));

        // The registry's copy wins; a link resolves to its target.
        makeBundle(root + QStringLiteral("/elsewhere/Real.app"), DeepSeekDesktop::identifier);
        // The registry's answer is a symbolic link, and url() reports its resolved target.
        QFile::link(root + QStringLiteral("/elsewhere/Real.app"), root + QStringLiteral("/Link.app"));
        registry.answer = root + QStringLiteral("/Link.app");
        QCOMPARE(DeepSeekDesktop::locate(registry, system, home)->url(),
                 root + QStringLiteral("/elsewhere/Real.app"));

        // Running: an instance whose process is still the one that was listed.
        FakeProcesses processes;
        // The listed processes report the resolved path of the located bundle's main executable.
        processes.executable = resolvedPath(root + QStringLiteral("/elsewhere/Real.app/Contents/MacOS/App"));
        processes.startTimes = {5};
        QVERIFY(DeepSeekDesktop::isRunning(processes));
        processes.startTimes = {5, std::nullopt}; // gone between the listing and the check
        QVERIFY(!DeepSeekDesktop::isRunning(processes));
        // A process running another executable does not count.
        processes.executable = QStringLiteral("/usr/bin/other");
        processes.startTimes = {5};
        QVERIFY(!DeepSeekDesktop::isRunning(processes));

        // A main executable without the execute permission disqualifies a copy.
        makeBundle(root + QStringLiteral("/elsewhere/Broken.app"), DeepSeekDesktop::identifier, false);
        registry.answer = root + QStringLiteral("/elsewhere/Broken.app");
        // The broken copy named by the registry is skipped, and the home copy is found instead.
        QCOMPARE(DeepSeekDesktop::locate(registry, system, home)->url(),
                 home + QStringLiteral("/Applications/DeepSeek Harness.app"));
    }
};

// Runs the test object under a core application, with no GUI.
QTEST_GUILESS_MAIN(HostControllerTest)
#include "HostControllerTest.moc"
