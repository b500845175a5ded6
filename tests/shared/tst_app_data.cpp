/*
 * Tests AppData, which keeps the host configuration file and other private files under one data
 * directory. writeConfiguration reads the file on disk and merges it three ways with the caller's
 * base and next records. It writes the result through writePrivate with sorted keys and private
 * modes. A damaged file aborts the save and stays untouched. prepare creates the directory chain
 * and sweeps stale temporary files, removeIfPresent deletes files or folders, and
 * resolveLiveDirectory picks the data directory from an optional override. init gives each test
 * function a fresh temporary root, so no test sees another's files.
 */
#include "platform/Errors.h"
#include "platform/JsonWriter.h"
#include "shared/AppData.h"
#include "shared/AppError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrano;

namespace {

// Fixed lower-case host identifier, used wherever a test needs a valid hostId value in a record or
// in the expected file text.
const QString kUuid = QStringLiteral("2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55");

// Parses a JSON text and decodes its top-level object into a HostConfiguration. Qt turns an
// invalid text into an empty object before decode.
HostConfiguration fromJson(const QByteArray &json)
{
    return HostConfiguration::decode(QJsonDocument::fromJson(json).object());
}

QStringList leftovers(const QString &directory)
{
    // Lists hidden regular files matching .*.tmp, the form temporary files take, so tests can
    // prove that a save or a failed write left none behind.
    return QDir(directory).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden);
}

} // namespace

// Each slot with a _data partner runs once per row that partner adds. init runs before every slot,
// so m_root and m_data are new each time.
class AppDataTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void merge_data();
    void merge();
    void writesExactBytesPrivately();
    void damagedFileBlocksTheSave_data();
    void damagedFileBlocksTheSave();
    void writePrivateFailures();
    void foreignMembersWrittenBackAsRead();
    void damagedStrictness_data();
    void damagedStrictness();
    void removeIfPresent();
    void removeFolder();
    void prepareRemovesStaleTemporaryFiles();
    void prepareRemovesWhatAKilledWriterLeft();
    void prepareCreatesPrivateDirectories();
    void liveDirectory_data();
    void liveDirectory();

private:
    // Temporary root that is deleted with its contents on destruction; replacing it in init
    // removes the previous test's files.
    std::unique_ptr<QTemporaryDir> m_root;
    // AppData rooted two levels below m_root, so prepare or a save must create both the
    // 'Application Support' and 'Veltrano' directories.
    std::unique_ptr<AppData> m_data;
};

void AppDataTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_data = std::make_unique<AppData>(m_root->filePath(QStringLiteral("Application Support/Veltrano")));
}

// The rows describe a three-way merge. file is what another writer left on disk, base is the
// record the caller last read, and next is what it wants saved. A known key that differs between
// base and next takes next's value. Other known keys keep the file's value, and keys the record
// does not know stay as the file had them. Defaults fill the rest, and the written keys come out
// sorted.
void AppDataTest::merge_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file
    QTest::addColumn<QByteArray>("base"); // empty: no base
    QTest::addColumn<QByteArray>("next");
    QTest::addColumn<QByteArray>("expected"); // the whole file afterwards

    QTest::newRow("no file: next exactly")
        << QByteArray() << QByteArray() << QByteArray(R"({"claudeBin": "/b/claude"})")
        << QByteArray(
               R"({"claudeBin": "/b/claude", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "includeCodexHistory": false,
                         "includeDeepSeekHistory": false, "relayKey": "", "relayUrl": ""})");
    // projectRoot is /p in both base and next, so the file's /p stands. claudeBin is new in next
    // and is added, and future is carried over unchanged, nested array included.
    QTest::newRow("foreign key survives, only the changed key moves")
        << QByteArray(R"({"relayUrl": "", "future": {"x": [1, "a/b"]}, "projectRoot": "/p"})")
        << QByteArray(R"({"projectRoot": "/p"})") << QByteArray(R"({"projectRoot": "/p", "claudeBin": "/c"})")
        << QByteArray(
               R"({"claudeBin": "/c", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "future": {"x": [1, "a/b"]},
                         "includeCodexHistory": false, "includeDeepSeekHistory": false, "projectRoot": "/p",
                         "relayKey": "", "relayUrl": ""})");
    // projectRoot is the same in base and next, so the file's /theirs wins over /mine.
    // includeCodexHistory is absent from both, so the file's true is kept.
    QTest::newRow("another writer's change is kept")
        << QByteArray(R"({"projectRoot": "/theirs", "includeCodexHistory": true})")
        << QByteArray(R"({"projectRoot": "/mine"})")
        << QByteArray(R"({"projectRoot": "/mine", "claudeBin": "/c"})")
        << QByteArray(
               R"({"claudeBin": "/c", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "includeCodexHistory": true,
                         "includeDeepSeekHistory": false, "projectRoot": "/theirs", "relayKey": "", "relayUrl": ""})");
    QTest::newRow("the caller wins on a key it changed")
        << QByteArray(R"({"claudeBin": "/theirs"})") << QByteArray(R"({"claudeBin": "/old"})")
        << QByteArray(R"({"claudeBin": "/mine"})")
        << QByteArray(
               R"({"claudeBin": "/mine", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "includeCodexHistory": false,
                         "includeDeepSeekHistory": false, "relayKey": "", "relayUrl": ""})");
    // hostToken is in base but not in next, so the merge deletes it even though the file still
    // holds it.
    QTest::newRow("a removed optional disappears")
        << QByteArray(R"({"hostToken": "t", "accountId": "a"})")
        << QByteArray(R"({"hostToken": "t", "accountId": "a"})") << QByteArray(R"({"accountId": "a"})")
        << QByteArray(
               R"({"accountId": "a", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "includeCodexHistory": false,
                         "includeDeepSeekHistory": false, "relayKey": "", "relayUrl": ""})");
    // With no base every known key counts as changed, so projectRoot vanishes because next lacks
    // it, while the unknown zz survives.
    QTest::newRow("no base: every known key from next, unknown keys kept")
        << QByteArray(R"({"projectRoot": "/theirs", "zz": 1})") << QByteArray()
        << QByteArray(R"({"codexBin": "/x"})")
        << QByteArray(
               R"({"codexBin": "/x", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "includeCodexHistory": false,
                         "includeDeepSeekHistory": false, "relayKey": "", "relayUrl": "", "zz": 1})");
    // No key changes between base and next here. Yet the file's upper-case hostId is written
    // lower-case and its null codexBin is dropped, because known keys of the file pass through
    // decode and encode.
    QTest::newRow("untouched keys are normalised: hostId lower case, null removed")
        << QByteArray(R"({"hostId": "2F0C2B1E-6A43-4C43-8B7E-0D2A9C1F4E55", "codexBin": null})")
        << QByteArray(R"({"hostId": "2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55"})")
        << QByteArray(R"({"hostId": "2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55"})")
        << QByteArray(R"({"codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "hostId": "2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55",
                         "includeCodexHistory": false, "includeDeepSeekHistory": false, "relayKey": "", "relayUrl": ""})");
}

void AppDataTest::merge()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, next);
    QFETCH(QByteArray, expected);

    // An empty file column means no configuration exists yet; prepare runs only when a file must
    // be placed, to create its directory.
    if (!file.isEmpty()) {
        m_data->prepare();
        test::writeFile(m_data->configuration(), file);
    }
    const std::optional<HostConfiguration> baseRecord =
        base.isEmpty() ? std::nullopt : std::optional(fromJson(base));
    const HostConfiguration written = m_data->writeConfiguration(fromJson(next), baseRecord);

    const QJsonObject expectedObject = QJsonDocument::fromJson(expected).object();
    // The result is compared as a parsed object, so key order and layout do not matter here;
    // writesExactBytesPrivately checks the bytes.
    QCOMPARE(parseJsonObject(test::readFile(m_data->configuration())), expectedObject);
    // The returned record must equal the expected file decoded, so the caller gets what was
    // actually written rather than its own next.
    QVERIFY(written == HostConfiguration::decode(expectedObject));
}

// Checks the exact serialisation: two-space indent, escaped slashes, sorted keys and a trailing
// newline. The file gets mode 0600 and the directory 0700, and writeConfiguration creates that
// directory itself since prepare is never called.
void AppDataTest::writesExactBytesPrivately()
{
    HostConfiguration record;
    record.hostId = kUuid;
    record.projectRoot = QStringLiteral("/Users/me/项目");
    record.deepseekHomes = {QStringLiteral("/a/.dsh")};
    // The disabled preference also shows up as deepseekEnabled false in the expected text, so both
    // members follow the one setter.
    record.setDeepSeekConnection(DeepSeekConnectionPreference::disabled);
    m_data->writeConfiguration(record, std::nullopt);

    const QByteArray expected = "{\n"
                                "  \"codexLocalRuntime\": false,\n"
                                "  \"deepSeekConnectionPreference\": \"disabled\",\n"
                                "  \"deepseekEnabled\": false,\n"
                                "  \"deepseekHomes\": [\n"
                                "    \"\\/a\\/.dsh\"\n"
                                "  ],\n"
                                "  \"hostId\": \"2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55\",\n"
                                "  \"includeCodexHistory\": false,\n"
                                "  \"includeDeepSeekHistory\": false,\n"
                                "  \"projectRoot\": \"\\/Users\\/me\\/\xE9\xA1\xB9\xE7\x9B\xAE\",\n"
                                "  \"relayKey\": \"\",\n"
                                "  \"relayUrl\": \"\"\n"
                                "}\n";
    QCOMPARE(test::readFile(m_data->configuration()), expected);
    QCOMPARE(test::fileMode(m_data->configuration()), 0600);
    QCOMPARE(test::fileMode(m_data->directory()), 0700);
    QCOMPARE(leftovers(m_data->directory()), QStringList());
}

// Only a top-level array gives an AppError with a fixed message. Every other row expects a
// SystemError, which the empty message marks.
void AppDataTest::damagedFileBlocksTheSave_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message"); // empty: a platform error
    QTest::newRow("array") << QByteArray("[1, 2]") << QStringLiteral("无法读取本机服务设置。");
    QTest::newRow("empty file") << QByteArray() << QString();
    QTest::newRow("not JSON") << QByteArray("{\"relayUrl\": ") << QString();
    QTest::newRow("wrong type") << QByteArray(R"({"includeCodexHistory": "yes"})") << QString();
    QTest::newRow("unknown preference")
        << QByteArray(R"({"deepSeekConnectionPreference": "x"})") << QString();
}

void AppDataTest::damagedFileBlocksTheSave()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    m_data->prepare();
    test::writeFile(m_data->configuration(), content);

    HostConfiguration next;
    // A token value is set so the test can prove that no error description echoes record contents.
    next.hostToken = QStringLiteral("secret-token-value");
    try {
        m_data->writeConfiguration(next, std::nullopt);
        // Reached only when no exception is thrown, which fails the row.
        QFAIL("the save must fail");
    } catch (const AppError &error) {
        QCOMPARE(error.message(), message);
    } catch (const SystemError &error) {
        // A SystemError is accepted only for rows without an expected message; its description is
        // printed if it arrives where an AppError was due.
        QVERIFY2(message.isEmpty(), qPrintable(error.description()));
        QVERIFY(!error.description().contains(QStringLiteral("secret-token-value")));
    }
    // The damaged bytes must remain exactly as written, and no temporary file may remain in the
    // directory.
    QCOMPARE(test::readFile(m_data->configuration()), content);
    QCOMPARE(leftovers(m_data->directory()), QStringList());
}

void AppDataTest::writePrivateFailures()
{
    // Nowhere to create the temporary file.
    try {
        // The parent missing/ does not exist, so creation fails before any rename and the error is
        // an AppError whose message is checked exactly.
        AppData::writePrivate("x", m_root->filePath(QStringLiteral("missing/file")), 0600);
        QFAIL("must fail");
    } catch (const AppError &error) {
        QCOMPARE(error.message(), QStringLiteral("无法在 Veltrano 数据目录中创建文件。"));
    }

    // The rename fails after the temporary file existed: it must not be left behind.
    const QString blocked = m_root->filePath(QStringLiteral("target"));
    // A non-empty directory at the target path makes the final rename fail, which surfaces as a
    // SystemError in the POSIX domain.
    QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
    try {
        AppData::writePrivate("x", blocked, 0600);
        QFAIL("must fail");
    } catch (const SystemError &error) {
        QCOMPARE(error.domain(), kPosixDomain);
    }
    // The check looks in m_root because the temporary file is created beside the target, and this
    // failure path must delete it.
    QCOMPARE(leftovers(m_root->path()), QStringList());

    // Scripts get their own mode regardless of the umask.
    const QString script = m_root->filePath(QStringLiteral("run.command"));
    // The requested mode 0700 lands on the new file. The second write shows the rename replaces an
    // existing file's content.
    AppData::writePrivate("#!/bin/bash\n", script, 0700);
    QCOMPARE(test::fileMode(script), 0700);
    AppData::writePrivate("#!/bin/bash\nexit 0\n", script, 0700);
    QCOMPARE(test::readFile(script), QByteArray("#!/bin/bash\nexit 0\n"));
}

void AppDataTest::foreignMembersWrittenBackAsRead()
{
    m_data->prepare();
    // Another writer's file: its own layout inside values, numbers no double holds exactly.
    test::writeFile(
        m_data->configuration(),
        "{\"relayUrl\": \"\", \"big\": 9007199254740993, \"nanos\": 1700000000123456789,\n"
        " \"tenth\": 0.1, \"lone\": \"\\ud800\", \"nested\": {\"n\":-9007199254740993,\"s\":\"a/\\uDFFF\"},\n"
        " \"projectRoot\": \"\\/theirs\\ud800\"}");
    // Empty base against next means only claudeBin changed, so every other member of the file must
    // be carried through.
    HostConfiguration base;
    HostConfiguration next;
    next.claudeBin = QStringLiteral("/c");
    const HostConfiguration written = m_data->writeConfiguration(next, base);

    // Foreign members keep their original text: integers beyond double precision, 0.1, lone
    // surrogate escapes and the compact layout inside nested. Known members with default values
    // are added, and all keys come out sorted.
    const QByteArray expected = "{\n"
                                "  \"big\": 9007199254740993,\n"
                                "  \"claudeBin\": \"\\/c\",\n"
                                "  \"codexLocalRuntime\": false,\n"
                                "  \"deepSeekConnectionPreference\": \"automatic\",\n"
                                "  \"deepseekEnabled\": true,\n"
                                "  \"deepseekHomes\": [],\n"
                                "  \"includeCodexHistory\": false,\n"
                                "  \"includeDeepSeekHistory\": false,\n"
                                "  \"lone\": \"\\ud800\",\n"
                                "  \"nanos\": 1700000000123456789,\n"
                                "  \"nested\": {\"n\":-9007199254740993,\"s\":\"a/\\uDFFF\"},\n"
                                "  \"projectRoot\": \"\\/theirs\\ud800\",\n"
                                "  \"relayKey\": \"\",\n"
                                "  \"relayUrl\": \"\",\n"
                                "  \"tenth\": 0.1\n"
                                "}\n";
    QCOMPARE(test::readFile(m_data->configuration()), expected);
    // The known projectRoot decodes to a string that holds the unpaired surrogate 0xD800 rather
    // than being rejected or replaced.
    QCOMPARE(written.projectRoot, std::optional(QStringLiteral("/theirs") + QChar(0xD800)));
    // A second save changes nothing it does not own.
    m_data->writeConfiguration(written, written);
    QCOMPARE(test::readFile(m_data->configuration()), expected);
}

void AppDataTest::damagedStrictness_data()
{
    // Each row breaks strict JSON grammar: an unknown escape, a raw tab inside a string, a decimal
    // point with no digits after it, and a number with no integer part.
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("unknown escape") << QByteArray(R"({"relayUrl": "\q"})");
    QTest::newRow("raw control character") << QByteArray("{\"future\": \"a\tb\"}");
    QTest::newRow("number with a bare point") << QByteArray(R"({"future": 5.})");
    QTest::newRow("number without integer part") << QByteArray(R"({"future": .5e1})");
}

// What Qt's own reader took is no JSON: the save fails and leaves the file alone.
void AppDataTest::damagedStrictness()
{
    QFETCH(QByteArray, content);
    m_data->prepare();
    test::writeFile(m_data->configuration(), content);
    // Any SystemError passes. The file must still hold its original bytes afterwards.
    QVERIFY_THROWS_EXCEPTION(SystemError, m_data->writeConfiguration(HostConfiguration(), std::nullopt));
    QCOMPARE(test::readFile(m_data->configuration()), content);
}

void AppDataTest::removeIfPresent()
{
    const QString path = m_root->filePath(QStringLiteral("status.json"));
    AppData::removeIfPresent(path); // missing is fine
    test::writeFile(path, "{}");
    AppData::removeIfPresent(path);
    QVERIFY(!QFileInfo::exists(path));
    // A directory where the status file belongs does not block the start.
    QVERIFY(QDir().mkpath(path));
    // Without an item kind, an empty directory at the path is removed as well.
    AppData::removeIfPresent(path);
    QVERIFY(!QFileInfo::exists(path));
    // Where a file belongs, nothing is removed from inside a folder.
    QVERIFY(QDir().mkpath(path));
    test::writeFile(path + QStringLiteral("/keep"), "x");
    // A non-empty directory makes removal throw, and the file inside it survives.
    QVERIFY_THROWS_EXCEPTION(SystemError, AppData::removeIfPresent(path));
    QCOMPARE(test::readFile(path + QStringLiteral("/keep")), QByteArray("x"));
}

// With Item::folder the whole tree goes, nested folders and a symbolic link included. A plain file
// at the folder path is removed too.
void AppDataTest::removeFolder()
{
    const QString marker = m_root->filePath(QStringLiteral(".claude-login-marker"));
    const QString outside = m_root->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(marker + QStringLiteral("/inner/deeper")));
    QVERIFY(QDir().mkpath(outside));
    test::writeFile(marker + QStringLiteral("/finished"), "");
    test::writeFile(marker + QStringLiteral("/inner/deeper/file"), "x");
    test::writeFile(outside + QStringLiteral("/precious"), "p");
    // The link points outside the marker tree; a removal that followed it would delete precious.
    QVERIFY(QFile::link(outside, marker + QStringLiteral("/inner/link")));
    AppData::removeIfPresent(marker, AppData::Item::folder);
    QVERIFY(!QFileInfo::exists(marker));
    // The link went, not what it points to.
    QCOMPARE(test::readFile(outside + QStringLiteral("/precious")), QByteArray("p"));
    AppData::removeIfPresent(marker, AppData::Item::folder); // missing is fine
    test::writeFile(marker, "a file");
    AppData::removeIfPresent(marker, AppData::Item::folder);
    QVERIFY(!QFileInfo::exists(marker));
}

namespace {

// Backdates both access and modification time of path by age, acting on a link itself rather than
// its target. For example, an age of one hour sets both times to now minus 3600 seconds, whole
// seconds only.
void setAge(const QString &path, std::chrono::seconds age)
{
    const timespec when{::time(nullptr) - time_t(age.count()), 0};
    const timespec times[2] = {when, when};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

// prepare removes a temporary file only when all of these hold. Its name is a dot, a UUID in all
// upper or all lower case and .tmp. It is not fresh, it is a regular file, and no one holds an
// exclusive flock on it.
void AppDataTest::prepareRemovesStaleTemporaryFiles()
{
    m_data->prepare();
    const QString directory = m_data->directory() + QLatin1Char('/');
    const QStringList stale{
        directory + QStringLiteral(".0C2F1E7A-6A43-4C43-8B7E-0D2A9C1F4E55.tmp"), // ours
        directory + QStringLiteral(".2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55.tmp"), // the host service's
    };
    const QString fresh = directory + QStringLiteral(".1C2F1E7A-6A43-4C43-8B7E-0D2A9C1F4E55.tmp");
    const QString held = directory + QStringLiteral(".2C2F1E7A-6A43-4C43-8B7E-0D2A9C1F4E55.tmp");
    const QStringList foreign{
        directory + QStringLiteral(".2f0c2b1e-6a43-4c43-8b7e-0D2A9C1F4E55.tmp"),  // mixed case
        directory + QStringLiteral(".2g0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55.tmp"),  // not hexadecimal
        directory + QStringLiteral(".0C2F1E7A-6A43-4C43-8B7E-0D2A9C1F4E5.tmp"),   // one digit short
        directory + QStringLiteral(".2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e555.tmp"), // one digit more
        directory + QStringLiteral("0C2F1E7A-6A43-4C43-8B7E-0D2A9C1F4E55.tmp"),   // no dot
        directory + QStringLiteral(".0C2F1E7A-6A43-4C43-8B7E-0D2A9C1F4E55.tmp~"),
        directory + QStringLiteral(".2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55.TMP"),
        directory + QStringLiteral("config.json.tmp"),
    };
    // Everything starts an hour old, so only name, lock or type can keep a file; fresh is then
    // reset to the current time.
    for (const QString &path : foreign + stale + QStringList{fresh, held}) {
        test::writeFile(path, "{\"hostToken\": \"t\"}");
        setAge(path, std::chrono::hours(1));
    }
    setAge(fresh, std::chrono::seconds(0));
    // A writer at work holds its temporary file locked.
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    // Closing the descriptor when the test ends drops the lock.
    const auto release = qScopeGuard([holder] { ::close(holder); });
    QCOMPARE(::flock(holder, LOCK_EX), 0);
    const QString folder = directory + QStringLiteral(".3C2F1E7A-6A43-4C43-8B7E-0D2A9C1F4E55.tmp");
    // A directory with a matching name must survive, since only files are swept.
    QVERIFY(QDir().mkpath(folder));

    // This is the second prepare on an existing directory, so the sweep runs on every call, not
    // only when the directory is created.
    m_data->prepare();
    for (const QString &path : stale)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    for (const QString &path : foreign + QStringList{fresh, held, folder})
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
}

void AppDataTest::prepareRemovesWhatAKilledWriterLeft()
{
    m_data->prepare();
    // The size limit and the signal apply only in the forked child, so the test process is
    // unaffected.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The file size limit kills the writer (SIGXFSZ) in the middle of its write.
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        AppData::writePrivate(QByteArray(4096, 'x'), m_data->configuration(), 0600);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // A normal exit here would mean the write finished despite the limit.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGXFSZ);
    const QStringList left = leftovers(m_data->directory());
    // Exactly one temporary file shows that the writer created it beside the target before dying,
    // with no configuration in place.
    QCOMPARE(left.size(), 1);
    QVERIFY(!QFileInfo::exists(m_data->configuration()));

    // One minute of age counts as stale, while files of age zero were kept in the previous test.
    setAge(m_data->file(left.first()), std::chrono::minutes(1));
    m_data->prepare();
    QCOMPARE(leftovers(m_data->directory()), QStringList());
}

// Each directory level prepare creates gets 0700. A directory that already exists keeps its mode,
// and a regular file where the directory belongs makes prepare throw.
void AppDataTest::prepareCreatesPrivateDirectories()
{
    m_data->prepare();
    QCOMPARE(test::fileMode(m_data->directory()), 0700);
    QCOMPARE(test::fileMode(m_root->filePath(QStringLiteral("Application Support"))), 0700);

    const QString existing = m_root->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(existing));
    // Sets mode 0755 so the check after prepare can tell a kept mode from a rewritten one.
    QFile::setPermissions(existing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther);
    AppData(existing).prepare();
    QCOMPARE(test::fileMode(existing), 0755); // left as it was

    test::writeFile(m_root->filePath(QStringLiteral("plain")), "");
    QVERIFY_THROWS_EXCEPTION(SystemError, AppData(m_root->filePath(QStringLiteral("plain"))).prepare());
}

// An unset override uses the home data path, and an empty one resolves to the working directory
// itself. Relative paths join the working directory, and a trailing slash is dropped.
void AppDataTest::liveDirectory_data()
{
    QTest::addColumn<QVariant>("override");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unset") << QVariant() << QDir::homePath() + QStringLiteral("/.local/share/Veltrano");
    QTest::newRow("empty counts as present") << QVariant(QString()) << QDir::currentPath();
    QTest::newRow("relative to the working directory")
        << QVariant(QStringLiteral("data dir")) << QDir::currentPath() + QStringLiteral("/data dir");
    QTest::newRow("absolute") << QVariant(QStringLiteral("/srv/v/")) << QStringLiteral("/srv/v");
}

void AppDataTest::liveDirectory()
{
    QFETCH(QVariant, override);
    QFETCH(QString, expected);
    // An invalid QVariant marks the unset row and becomes nullopt, which differs from the
    // empty-string row.
    const std::optional<QString> value =
        override.isValid() ? std::optional(override.toString()) : std::nullopt;
    QCOMPARE(AppData::resolveLiveDirectory(value), expected);
}

// No application object is created; these tests use no event loop.
QTEST_APPLESS_MAIN(AppDataTest)
#include "tst_app_data.moc"
