/*
 * Tests the installation helpers for the bridge plugin: reading a profile's package.json and
 * installed files into an installation state, staging an archive under a folder named by its
 * digest, running dsh to add or remove the plugin, and telling active profiles from command lines
 * and processes. The dsh here is a shell script that runs node on fake-dsh.mjs; each run appends a
 * JSON line with its argv, the DSH_HOME it saw, its nice value and pid to the log named by
 * FAKE_DSH_LOG, and further FAKE_DSH_ variables make it fail, hang or leave the plugin unlisted.
 * Each test gets a fresh temporary directory, and the FakeClock decides when command deadlines
 * pass.
 */
#include "app/host/DeepSeekPluginInstallation.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "shared/AppData.h"
#include "shared/AppError.h"
#include "support/FakeClock.h"
#include "support/FakeProcessInspection.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;
using State = DeepSeekPluginInstallation::InstallationState;

// Registered so QTest data columns can hold the installation state.
Q_DECLARE_METATYPE(State)

namespace {

// test::await takes a task with a value.
QCoro::Task<bool> completed(QCoro::Task<void> task)
{
    // Rethrows whatever the task ends with, so outcome and QVERIFY_THROWS_EXCEPTION see the task's
    // own error.
    co_await std::move(task);
    co_return true;
}

// The same length as "archive bytes, version 2", which the states test checks, so that row differs
// in bytes only.
const QByteArray kArchive = "archive bytes, version 1";

QStringList ids(const std::set<DeepSeekProfile> &profiles)
{
    QStringList result;
    for (const DeepSeekProfile profile : profiles)
        result.append(toString(profile));
    return result;
}

// Returns 0 when stat fails, so a missing file never matches a real inode.
ino_t inode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The environment variable wins; otherwise node is looked up on PATH, and an empty result fails
// initTestCase.
QString nodeBinary()
{
    const QString configured = qEnvironmentVariable("VELTRANO_NODE_BINARY");
    return configured.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : configured;
}

// The runs a fake dsh recorded, one JSON object each.
QList<QJsonObject> runs(const QString &log)
{
    QList<QJsonObject> result;
    QFile file(log);
    // A log that was never written means dsh never ran: an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // The trailing newline leaves an empty last piece, which is skipped.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            result.append(QJsonDocument::fromJson(line).object());
    }
    return result;
}

QStringList argv(const QJsonObject &run)
{
    QStringList result;
    for (const auto &value : run.value(QStringLiteral("argv")).toArray())
        result.append(value.toString());
    return result;
}

// Writes a file, creating its folders.
void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    writeFile(path, bytes);
}

// Reads the Linux /proc tree; the directory of a pid disappears once the process has been reaped.
bool processGone(qint64 pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

class DeepSeekPluginTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_directory;
    QString m_home;
    QString m_log;
    QString m_dsh;
    std::unique_ptr<AppData> m_data;
    FakeClock m_clock;

    QString path(const QString &relative) const { return m_directory->filePath(relative); }
    QString profileDirectory() const
    {
        // All change and state calls here use the web profile under m_home.
        return DeepSeekPluginInstallation::profileDirectory(DeepSeekProfile::web, m_home);
    }
    // With the default name each call overwrites the same file, so the latest bytes win.
    QString archive(const QByteArray &bytes, const QString &name = QStringLiteral("bridge.tgz"))
    {
        put(path(name), bytes);
        return path(name);
    }
    // Starts from an empty environment, so dsh sees only these variables; extras are inserted last
    // and can override them.
    QProcessEnvironment environment(const QList<std::pair<QString, QString>> &extra = {}) const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("DSH_HOME"), m_home);
        environment.insert(QStringLiteral("HOME"), m_directory->path());
        environment.insert(QStringLiteral("FAKE_DSH_LOG"), m_log);
        for (const auto &[name, value] : extra)
            environment.insert(name, value);
        return environment;
    }
    QCoro::Task<void>
    change(const std::optional<QString> &staged, QProcessEnvironment environment, std::stop_token token = {},
           DeepSeekPluginInstallation::Priority priority = DeepSeekPluginInstallation::Priority::background)
    {
        // The web profile and the test's dsh path are fixed; the caller picks archive,
        // environment, cancellation and priority.
        return DeepSeekPluginInstallation::change(m_clock, m_dsh, DeepSeekProfile::web, staged,
                                                  std::move(environment), priority, std::move(token));
    }
    // The message of the error the change ends with, or "" when it succeeds.
    QString outcome(QCoro::Task<void> task)
    {
        // Only an AppError becomes a message; any other exception, such as a SystemError, leaves
        // the test.
        try {
            await(completed(std::move(task)));
            return {};
        } catch (const AppError &error) {
            return error.message();
        }
    }
    void writeManifest(const QJsonObject &manifest)
    {
        put(QDir(profileDirectory()).filePath(QStringLiteral("package.json")),
            QJsonDocument(manifest).toJson());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every dsh run needs node and the script in the test data, so the whole case stops here
        // without them.
        QVERIFY(!nodeBinary().isEmpty());
        QVERIFY(QFileInfo::exists(dataPath(QStringLiteral("fake-dsh.mjs"))));
    }

    void init()
    {
        m_directory = std::make_unique<QTemporaryDir>();
        m_home = path(QStringLiteral("home"));
        m_log = path(QStringLiteral("dsh.log"));
        m_data = std::make_unique<AppData>(path(QStringLiteral("data")));
        m_dsh = path(QStringLiteral("bin/dsh"));
        // The paths are single-quoted so spaces in them survive the shell; "$@" passes dsh's
        // arguments through unchanged.
        put(m_dsh, "#!/bin/sh\nexec '" + nodeBinary().toUtf8() + "' '" +
                       dataPath(QStringLiteral("fake-dsh.mjs")).toUtf8() + "' \"$@\"\n");
        QFile::setPermissions(m_dsh, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void states_data()
    {
        QTest::addColumn<QByteArray>("manifest"); // empty: no package.json; %ABS%: the local archive
        QTest::addColumn<QByteArray>("local");    // the local archive's bytes; empty: none
        QTest::addColumn<int>("runtime"); // 0 nothing, 1 package.json and index.mjs, 2 package.json only
        QTest::addColumn<State>("expected");

        // The bundle list as dsh keeps it, with the bridge after another entry so its place in the
        // list does not matter.
        const QByteArray listed = R"("dsh": {"profile": {"bundles": ["other", "veltrano-deepseek-bridge"]}})";
        // A manifest that both declares the bridge dependency with the given value and lists it as
        // a bundle.
        const auto both = [&](const QByteArray &dependency) {
            return "{\"dependencies\": {\"veltrano-deepseek-bridge\": \"" + dependency + "\"}, " + listed +
                   "}";
        };
        // No manifest, unreadable JSON, or nothing about the bridge all read as absent.
        QTest::newRow("no package.json") << QByteArray() << kArchive << 1 << State::absent;
        QTest::newRow("nothing of the bridge")
            << QByteArray("{\"name\": \"web\"}") << kArchive << 1 << State::absent;
        QTest::newRow("not JSON") << QByteArray("{") << kArchive << 1 << State::absent;
        // A non-string value under another dependency makes the whole manifest count as absent,
        // though the bridge entry itself is valid.
        QTest::newRow("non-string dependency")
            << QByteArray(R"({"dependencies": {"other": 1, "veltrano-deepseek-bridge": "file:%ABS%"}, )" +
                          listed + "}")
            << kArchive << 1 << State::absent;
        QTest::newRow("bundles not a list")
            << QByteArray(
                   R"({"dependencies": {"veltrano-deepseek-bridge": "file:%ABS%"}, "dsh": {"profile": {"bundles": "x"}}})")
            << kArchive << 1 << State::absent;
        // A manifest naming the bridge in only one of the two places is outdated, not absent.
        QTest::newRow("null dependencies, listed")
            << QByteArray("{\"dependencies\": null, " + listed + "}") << kArchive << 1 << State::outdated;
        QTest::newRow("listed but not declared")
            << QByteArray("{" + listed + "}") << kArchive << 1 << State::outdated;
        QTest::newRow("declared but not listed")
            << QByteArray(R"({"dependencies": {"veltrano-deepseek-bridge": "file:%ABS%"}})") << kArchive << 1
            << State::outdated;
        // The local archive sits at home/local/bridge.tgz, and this relative path counts as
        // current from the profile directory, which puts that directory two levels below home.
        QTest::newRow("relative") << both("file:../../local/bridge.tgz") << kArchive << 1 << State::current;
        QTest::newRow("absolute path") << both("file:%ABS%") << kArchive << 1 << State::current;
        QTest::newRow("file:///") << both("file://%ABS%") << kArchive << 1 << State::current;
        QTest::newRow("file://localhost/")
            << both("file://localhost%ABS%") << kArchive << 1 << State::current;
        QTest::newRow("foreign host") << both("file://example.com%ABS%") << kArchive << 1 << State::outdated;
        QTest::newRow("registry version") << both("^1.0.0") << kArchive << 1 << State::outdated;
        QTest::newRow("other scheme")
            << both("https://example.com/bridge.tgz") << kArchive << 1 << State::outdated;
        // The declared archive must exist and hold exactly the bytes of the archive compared
        // against; equal size is not enough.
        QTest::newRow("local archive missing") << both("file:%ABS%") << QByteArray() << 1 << State::outdated;
        QTest::newRow("same size, other bytes")
            << both("file:%ABS%") << QByteArray("archive bytes, version 2") << 1 << State::outdated;
        QTest::newRow("other size") << both("file:%ABS%") << QByteArray("archive") << 1 << State::outdated;
        // Installed files count only when both package.json and index.mjs are in the bridge's
        // node_modules folder.
        QTest::newRow("index.mjs missing") << both("file:%ABS%") << kArchive << 2 << State::outdated;
        QTest::newRow("nothing installed") << both("file:%ABS%") << kArchive << 0 << State::outdated;
        // A current profile's manifest with text that is not JSON, though Qt's own reader takes it.
        const auto current = [&](const QByteArray &extra) {
            return "{\"dependencies\": {\"veltrano-deepseek-bridge\": \"file:%ABS%\"}, " + listed + ", " +
                   extra + "}";
        };
        QTest::newRow("unknown escape") << current(R"("x": "a\q")") << kArchive << 1 << State::absent;
        QTest::newRow("raw control character") << current("\"x\": \"a\x01"
                                                          "b\"")
                                               << kArchive << 1 << State::absent;
        QTest::newRow("number without integer part")
            << current(R"("x": .5e1)") << kArchive << 1 << State::absent;
        QTest::newRow("number ending in a point") << current(R"("x": 5.)") << kArchive << 1 << State::absent;
    }

    void states()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QByteArray, local);
        QFETCH(int, runtime);
        QFETCH(State, expected);
        // Guards the "same size, other bytes" row, so it keeps testing content rather than size.
        QCOMPARE(kArchive.size(), QByteArray("archive bytes, version 2").size());

        // The archive the manifest's %ABS% and relative rows point at.
        const QString localArchive = QDir(m_home).filePath(QStringLiteral("local/bridge.tgz"));
        if (!local.isEmpty())
            put(localArchive, local);
        const QString directory = profileDirectory();
        if (!manifest.isEmpty())
            put(QDir(directory).filePath(QStringLiteral("package.json")),
                manifest.replace("%ABS%", localArchive.toUtf8()));
        const QDir installed(
            QDir(directory).filePath(QStringLiteral("node_modules/veltrano-deepseek-bridge")));
        if (runtime >= 1)
            put(installed.filePath(QStringLiteral("package.json")), "{}");
        if (runtime == 1)
            put(installed.filePath(QStringLiteral("index.mjs")), "export {};\n");

        // The archive compared against is a separate copy of kArchive in the test directory, so
        // the local archive matches it only by content.
        QCOMPARE(DeepSeekPluginInstallation::state(DeepSeekProfile::web, m_home, archive(kArchive)),
                 expected);
        if (expected == State::current) {
            // A current state also means installed and declared as a dependency.
            QVERIFY(DeepSeekPluginInstallation::installed(DeepSeekProfile::web, m_home));
            QVERIFY(DeepSeekPluginInstallation::hasDependency(DeepSeekProfile::web, m_home));
        }
        if (expected == State::absent)
            QVERIFY(!DeepSeekPluginInstallation::installed(DeepSeekProfile::web, m_home));
    }

    // The desktop profile with no package.json uses the desktop application whatever the third
    // argument says; the web profile does not, even with it true.
    void desktopUI()
    {
        using I = DeepSeekPluginInstallation;
        // No package.json: the desktop application is the way, running or not.
        QVERIFY(I::usesDesktopUI(DeepSeekProfile::desktop, m_home, false));
        QVERIFY(!I::usesDesktopUI(DeepSeekProfile::web, m_home, true));
        put(QDir(I::profileDirectory(DeepSeekProfile::desktop, m_home))
                .filePath(QStringLiteral("package.json")),
            "{}");
        // Once the desktop profile has a package.json, it uses the desktop application only when
        // the third argument is true.
        QVERIFY(!I::usesDesktopUI(DeepSeekProfile::desktop, m_home, false));
        QVERIFY(I::usesDesktopUI(DeepSeekProfile::desktop, m_home, true));
    }

    void stagingWritesOncePerContent()
    {
        // The staged path is the data directory's plugin folder, then the archive's SHA-256 in
        // hex, then a fixed file name, so equal bytes always give the same path.
        const QString first = DeepSeekPluginInstallation::stage(archive(kArchive), *m_data);
        const QString digest = QString::fromLatin1(sha256(kArchive).toHex());
        QCOMPARE(first, m_data->directory() + QStringLiteral("/DeepSeek Plugins/") + digest +
                            QStringLiteral("/veltrano-deepseek-bridge.tgz"));
        QCOMPARE(readFile(first), kArchive);
        // The copy is owner-only, and both the digest folder and the plugin folder are 0700.
        QCOMPARE(fileMode(first), 0600);
        QCOMPARE(fileMode(QFileInfo(first).path()), 0700);
        QCOMPARE(fileMode(m_data->directory() + QStringLiteral("/DeepSeek Plugins")), 0700);

        // The same bytes again: the file is left as it is (a rewrite would be a new inode).
        const ino_t written = inode(first);
        QCOMPARE(DeepSeekPluginInstallation::stage(archive(kArchive), *m_data), first);
        // An unchanged inode shows the file was not rewritten.
        QCOMPARE(inode(first), written);

        // A damaged copy is written again.
        put(first, "damaged");
        QCOMPARE(DeepSeekPluginInstallation::stage(archive(kArchive), *m_data), first);
        // The damaged copy's bytes no longer match the digest folder, so staging writes kArchive
        // back in place.
        QCOMPARE(readFile(first), kArchive);

        // Another archive gets its own folder; the old one stays.
        const QString second = DeepSeekPluginInstallation::stage(archive("version 2"), *m_data);
        QVERIFY(second != first);
        QCOMPARE(readFile(second), QByteArray("version 2"));
        QVERIFY(QFileInfo::exists(first));
    }

    void stagingFailureIsThrown()
    {
        // A missing source archive throws a SystemError rather than returning a path.
        QVERIFY_THROWS_EXCEPTION(
            SystemError, DeepSeekPluginInstallation::stage(path(QStringLiteral("missing.tgz")), *m_data));
        put(path(QStringLiteral("blocker")), "a file where the data directory should be");
        const AppData blocked(path(QStringLiteral("blocker")));
        // A file in place of the data directory makes folder creation fail, which also throws.
        QVERIFY_THROWS_EXCEPTION(SystemError, DeepSeekPluginInstallation::stage(archive(kArchive), blocked));
    }

    void changeInstallsThenRunsNothing()
    {
        // Stages the archive shipped in the bundle's resources, the one a real install uses.
        const QString staged = DeepSeekPluginInstallation::stage(
            bundlePath() + QStringLiteral("/Contents/Resources/deepseek-bridge.tgz"), *m_data);
        QCOMPARE(outcome(change(staged, environment())), QString());
        const auto first = runs(m_log);
        QCOMPARE(first.size(), 1);
        // One offline add with the staged path and the web profile, with DSH_HOME passed as set.
        QCOMPARE(argv(first[0]),
                 (QStringList{QStringLiteral("plugin"), QStringLiteral("--profile"), QStringLiteral("web"),
                              QStringLiteral("add"), QStringLiteral("--offline"), staged}));
        QCOMPARE(first[0].value(QStringLiteral("dshHome")).toString(), m_home);
        // A background change runs dsh at least kBackgroundNiceness steps below normal priority.
        QVERIFY(first[0].value(QStringLiteral("nice")).toInt() >=
                DeepSeekPluginInstallation::kBackgroundNiceness);
        QCOMPARE(DeepSeekPluginInstallation::state(DeepSeekProfile::web, m_home, staged), State::current);

        // Already current: no command at all.
        QCOMPARE(outcome(change(staged, environment())), QString());
        QCOMPARE(runs(m_log).size(), 1);

        // No archive: removal.
        QCOMPARE(outcome(change(std::nullopt, environment())), QString());
        // mid(3) drops "plugin --profile web", leaving the removal itself.
        QCOMPARE(argv(runs(m_log).last()).mid(3),
                 (QStringList{QStringLiteral("remove"), QStringLiteral("veltrano-deepseek-bridge")}));
        // After removal the state is absent again.
        QCOMPARE(DeepSeekPluginInstallation::state(DeepSeekProfile::web, m_home, staged), State::absent);
    }

    // A user's request runs dsh at our own priority, the automatic preparation behind it.
    void dshPriority_data()
    {
        QTest::addColumn<int>("priority");
        QTest::addColumn<int>("added");
        QTest::newRow("user") << int(DeepSeekPluginInstallation::Priority::user) << 0;
        QTest::newRow("background") << int(DeepSeekPluginInstallation::Priority::background)
                                    << DeepSeekPluginInstallation::kBackgroundNiceness;
    }
    void dshPriority()
    {
        QFETCH(int, priority);
        QFETCH(int, added);
        // errno is cleared first because getpriority can return -1 as a valid value, and only
        // errno tells an error apart.
        errno = 0;
        const int ours = ::getpriority(PRIO_PROCESS, 0);
        QCOMPARE(errno, 0);
        const QString staged = DeepSeekPluginInstallation::stage(
            bundlePath() + QStringLiteral("/Contents/Resources/deepseek-bridge.tgz"), *m_data);
        QCOMPARE(outcome(change(staged, environment(), {}, DeepSeekPluginInstallation::Priority(priority))),
                 QString());
        const auto logged = runs(m_log);
        QCOMPARE(logged.size(), 1);
        // Niceness stops at 19, so dsh runs at this process's value plus the added steps, capped
        // there: 0 plus the background steps stays below the cap unless they exceed 19.
        QCOMPARE(logged[0].value(QStringLiteral("nice")).toInt(), std::min(ours + added, 19));
    }

    void siblingStagedCopy_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("not listed: remove, then add")
            << false << QStringList{QStringLiteral("remove"), QStringLiteral("add")};
        QTest::newRow("listed: add only") << true << QStringList{QStringLiteral("add")};
    }

    void siblingStagedCopy()
    {
        QFETCH(bool, listed);
        QFETCH(QStringList, actions);
        // An older archive staged into its own digest folder, which the manifest declares before
        // the change.
        const QString old = DeepSeekPluginInstallation::stage(archive("old bridge"), *m_data);
        const QString staged = DeepSeekPluginInstallation::stage(
            bundlePath() + QStringLiteral("/Contents/Resources/deepseek-bridge.tgz"), *m_data);
        QJsonObject manifest{
            {QStringLiteral("dependencies"),
             QJsonObject{{QStringLiteral("veltrano-deepseek-bridge"), QStringLiteral("file:") + old}}}};
        // Whether the old copy is also listed as a bundle decides if dsh must remove it before
        // adding the new one.
        if (listed) {
            manifest.insert(
                QStringLiteral("dsh"),
                QJsonObject{{QStringLiteral("profile"),
                             QJsonObject{{QStringLiteral("bundles"),
                                          QJsonArray{QStringLiteral("veltrano-deepseek-bridge")}}}}});
        }
        writeManifest(manifest);

        QCOMPARE(outcome(change(staged, environment())), QString());
        QStringList seen;
        // The fourth argument of each run is the action word after "plugin --profile web".
        for (const QJsonObject &run : runs(m_log))
            seen.append(argv(run).value(3));
        QCOMPARE(seen, actions);
        // Either way the profile ends current against the new staged archive.
        QCOMPARE(DeepSeekPluginInstallation::state(DeepSeekProfile::web, m_home, staged), State::current);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        // A non-zero exit reports the exit code in the message.
        QTest::newRow("exit 2")
            << QStringLiteral("FAKE_DSH_EXIT") << QStringLiteral("2")
            << QStringLiteral(
                   "Harness 未完成Web 插件操作（退出码 2）。请在 Harness 插件管理中检查版本和依赖。");
        // dsh exits 0 but leaves the plugin unlisted, so the change checks the state afterwards
        // and fails with its own message.
        QTest::newRow("exit 0, still outdated")
            << QStringLiteral("FAKE_DSH_NO_LIST") << QStringLiteral("1")
            << QStringLiteral("Harness 尚未启用 Web 的 Veltrano 插件。请检查 Harness 插件配置后重试。");
        // A run killed by a signal reports the signal number, 9 for SIGKILL.
        QTest::newRow("killed by a signal")
            << QStringLiteral("FAKE_DSH_SIGNAL") << QStringLiteral("SIGKILL")
            << QStringLiteral(
                   "Harness 未完成Web 插件操作（信号 9）。请在 Harness 插件管理中检查版本和依赖。");
    }

    void failures()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, message);
        const QString staged = DeepSeekPluginInstallation::stage(
            bundlePath() + QStringLiteral("/Contents/Resources/deepseek-bridge.tgz"), *m_data);
        QCOMPARE(outcome(change(staged, environment({{variable, value}}))), message);
        // One logged run: after a failure the change starts no further dsh command.
        QCOMPARE(runs(m_log).size(), 1); // nothing runs after the failure
    }

    void missingToolIsASystemError()
    {
        // A dsh path that does not exist throws a SystemError rather than an AppError with a
        // message.
        m_dsh = path(QStringLiteral("no/dsh"));
        QVERIFY_THROWS_EXCEPTION(SystemError, await(completed(change(archive(kArchive), environment()))));
    }

    void environmentIsReplaced()
    {
        // Without DSH_HOME, dsh gets none: the tool finds its default home itself.
        QProcessEnvironment bare;
        bare.insert(QStringLiteral("FAKE_DSH_LOG"), m_log);
        bare.insert(QStringLiteral("HOME"), m_directory->path());
        QCOMPARE(outcome(change(std::nullopt, bare)), QString());
        const auto run = runs(m_log).value(0);
        QVERIFY(run.contains(QStringLiteral("dshHome")));
        // The logged dshHome is null, so the change adds no DSH_HOME of its own to the environment
        // it was given.
        QVERIFY(run.value(QStringLiteral("dshHome")).isNull());
    }

    void hungDshMeetsTheDeadline()
    {
        auto task =
            change(archive(kArchive), environment({{QStringLiteral("FAKE_DSH_HANG"), QStringLiteral("1")}}));
        QTRY_COMPARE(runs(m_log).size(), 1);
        // A sleeper on the clock shows the change is waiting on its deadline before time is moved.
        QTRY_VERIFY(m_clock.sleepers() > 0);
        const qint64 pid = runs(m_log)[0].value(QStringLiteral("pid")).toInteger();
        QVERIFY(pid > 0);
        QVERIFY(!processGone(pid));
        // Moving the clock by the command limit ends the wait; the message states the limit in
        // seconds.
        m_clock.advance(DeepSeekPluginInstallation::kCommandLimit);
        QCOMPARE(
            outcome(std::move(task)),
            QStringLiteral("Harness 未在 125 秒内完成Web 插件操作。请在 Harness 插件管理中检查版本和依赖。"));
        // The hung dsh process is ended, not left running after the change gives up.
        QTRY_VERIFY(processGone(pid));
    }

    void cancellationEndsDsh()
    {
        std::stop_source stop;
        auto task =
            change(archive(kArchive), environment({{QStringLiteral("FAKE_DSH_HANG"), QStringLiteral("1")}}),
                   stop.get_token());
        QTRY_COMPARE(runs(m_log).size(), 1);
        const qint64 pid = runs(m_log)[0].value(QStringLiteral("pid")).toInteger();
        // A stop request ends the change with Cancelled and ends the dsh process too.
        stop.request_stop();
        QVERIFY_THROWS_EXCEPTION(Cancelled, await(completed(std::move(task))));
        QTRY_VERIFY(processGone(pid));
    }

    void activeCLIProfiles_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("profiles");
        // Every profile but desktop: the result when the command line shows dsh but no profile can
        // be read from it.
        const QStringList exceptDesktop{QStringLiteral("web"), QStringLiteral("headless"),
                                        QStringLiteral("acp"), QStringLiteral("sdk"),
                                        QStringLiteral("sdk-minimal")};
        const auto words = [](const char *text) { return QString::fromUtf8(text).split(QLatin1Char(' ')); };
        QTest::newRow("empty") << QStringList() << QStringList();
        QTest::newRow("dsh alone") << words("dsh") << QStringList();
        QTest::newRow("full path alone") << words("/opt/dsh/bin/dsh") << QStringList();
        QTest::newRow("dsh web") << words("dsh web") << QStringList{QStringLiteral("web")};
        QTest::newRow("--profile acp") << words("dsh --profile acp") << QStringList{QStringLiteral("acp")};
        QTest::newRow("--profile=") << words("dsh --profile=sdk-minimal")
                                    << QStringList{QStringLiteral("sdk-minimal")};
        // "--profile" with no value, an unknown value, or just an option all fall back to every
        // profile but desktop.
        QTest::newRow("--profile last") << words("dsh --profile") << exceptDesktop;
        QTest::newRow("--profile nosuch") << words("dsh --profile nosuch") << exceptDesktop;
        QTest::newRow("-v") << words("dsh -v") << exceptDesktop;
        // A subcommand, --help, --dump-config, -V or the plugin command means no profile is
        // running; after "--", --help is a plain argument and web counts.
        QTest::newRow("chat") << words("dsh chat") << QStringList();
        QTest::newRow("web --help") << words("dsh web --help") << QStringList();
        QTest::newRow("web -- --help") << words("dsh web -- --help") << QStringList{QStringLiteral("web")};
        QTest::newRow("--dump-config") << words("dsh --dump-config") << QStringList();
        QTest::newRow("-V") << words("dsh web -V") << QStringList();
        QTest::newRow("plugin") << words("dsh plugin --profile web add") << QStringList();
        // node counts when its script path is the dsh package's bin.js; the word after the script
        // gives the profile.
        QTest::newRow("node entry script")
            << words("node --inspect /usr/lib/node_modules/@deepseek-ai/dsh/lib/bin.js headless")
            << QStringList{QStringLiteral("headless")};
        QTest::newRow("node app.js") << words("node app.js") << QStringList();
        QTest::newRow("bash -c") << words("bash -c") << QStringList();
        QTest::newRow("node alone") << words("/usr/bin/node") << QStringList();
        // A shell running a script named dsh counts like dsh itself; a python3 running one does
        // not.
        QTest::newRow("sh script named dsh")
            << words("/bin/sh /home/u/bin/dsh web") << QStringList{QStringLiteral("web")};
        QTest::newRow("other program") << words("python3 dsh web") << QStringList();
        // The desktop application's argv, with the desktop host's cli.js and "--profile desktop",
        // gives the desktop profile.
        QTest::newRow("desktop application")
            << QStringList{QStringLiteral(
                               "/Applications/DeepSeek Harness.app/Contents/MacOS/DeepSeek Harness"),
                           QStringLiteral("/x/node_modules/@deepseek-ai/dsh-desktop-host/lib/cli.js"),
                           QStringLiteral("--profile"), QStringLiteral("desktop")}
            << QStringList{QStringLiteral("desktop")};
        // Profile names compare exactly, so "WEB" matches none.
        QTest::newRow("letter case") << words("dsh WEB") << QStringList();
    }

    void activeCLIProfiles()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, profiles);
        QCOMPARE(ids(DeepSeekPluginInstallation::activeCLIProfiles(arguments)), profiles);
    }

    void activeProfilesOfTheUserOnly()
    {
        FakeProcessInspection processes;
        const auto add = [&](uid_t uid, const QList<QByteArray> &arguments) {
            FakeProcess process;
            process.uid = uid;
            process.executable = QStringLiteral("/usr/bin/node");
            process.startup.arguments = arguments;
            processes.add(process);
        };
        // Only the processes of the caller's own user count, so uid 1001's web profile and the
        // server.js process add nothing.
        add(1000, {"dsh", "acp"});
        add(1001, {"dsh", "web"}); // another user's
        add(1000, {"node", "server.js"});
        QCOMPARE(ids(await(DeepSeekPluginInstallation::activeProfiles(processes))),
                 QStringList{QStringLiteral("acp")});

        // An unreadable list (a super-user caller sees none of the user's processes): all six.
        processes.caller = 0;
        processes.effectiveCaller = 0;
        QCOMPARE(DeepSeekPluginInstallation::scanActiveProfiles(processes).size(), std::size_t(6));
        FakeProcessInspection empty;
        QCOMPARE(DeepSeekPluginInstallation::scanActiveProfiles(empty).size(), std::size_t(6));
    }
};

QTEST_GUILESS_MAIN(DeepSeekPluginTest)
#include "DeepSeekPluginTest.moc"
