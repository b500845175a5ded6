#include "platform/Errors.h"
#include "platform/JsonWriter.h"
#include "shared/AppData.h"
#include "shared/AppError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;

namespace {

const QString kUuid = QStringLiteral("2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55");

HostConfiguration fromJson(const QByteArray &json)
{
    return HostConfiguration::decode(QJsonDocument::fromJson(json).object());
}

QStringList leftovers(const QString &directory)
{
    return QDir(directory).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden);
}

} // namespace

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
    void removeIfPresent();
    void prepareCreatesPrivateDirectories();
    void liveDirectory_data();
    void liveDirectory();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<AppData> m_data;
};

void AppDataTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_data = std::make_unique<AppData>(m_root->filePath(QStringLiteral("Application Support/Veltrano")));
}

void AppDataTest::merge_data()
{
    QTest::addColumn<QByteArray>("file");     // empty: no file
    QTest::addColumn<QByteArray>("base");     // empty: no base
    QTest::addColumn<QByteArray>("next");
    QTest::addColumn<QByteArray>("expected"); // the whole file afterwards

    QTest::newRow("no file: next exactly")
        << QByteArray() << QByteArray() << QByteArray(R"({"claudeBin": "/b/claude"})")
        << QByteArray(R"({"claudeBin": "/b/claude", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "includeCodexHistory": false,
                         "includeDeepSeekHistory": false, "relayKey": "", "relayUrl": ""})");
    QTest::newRow("foreign key survives, only the changed key moves")
        << QByteArray(R"({"relayUrl": "", "future": {"x": [1, "a/b"]}, "projectRoot": "/p"})")
        << QByteArray(R"({"projectRoot": "/p"})") << QByteArray(R"({"projectRoot": "/p", "claudeBin": "/c"})")
        << QByteArray(R"({"claudeBin": "/c", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "future": {"x": [1, "a/b"]},
                         "includeCodexHistory": false, "includeDeepSeekHistory": false, "projectRoot": "/p",
                         "relayKey": "", "relayUrl": ""})");
    QTest::newRow("another writer's change is kept")
        << QByteArray(R"({"projectRoot": "/theirs", "includeCodexHistory": true})")
        << QByteArray(R"({"projectRoot": "/mine"})") << QByteArray(R"({"projectRoot": "/mine", "claudeBin": "/c"})")
        << QByteArray(R"({"claudeBin": "/c", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "includeCodexHistory": true,
                         "includeDeepSeekHistory": false, "projectRoot": "/theirs", "relayKey": "", "relayUrl": ""})");
    QTest::newRow("the caller wins on a key it changed")
        << QByteArray(R"({"claudeBin": "/theirs"})") << QByteArray(R"({"claudeBin": "/old"})")
        << QByteArray(R"({"claudeBin": "/mine"})")
        << QByteArray(R"({"claudeBin": "/mine", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "includeCodexHistory": false,
                         "includeDeepSeekHistory": false, "relayKey": "", "relayUrl": ""})");
    QTest::newRow("a removed optional disappears")
        << QByteArray(R"({"hostToken": "t", "accountId": "a"})") << QByteArray(R"({"hostToken": "t", "accountId": "a"})")
        << QByteArray(R"({"accountId": "a"})")
        << QByteArray(R"({"accountId": "a", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "includeCodexHistory": false,
                         "includeDeepSeekHistory": false, "relayKey": "", "relayUrl": ""})");
    QTest::newRow("no base: every known key from next, unknown keys kept")
        << QByteArray(R"({"projectRoot": "/theirs", "zz": 1})") << QByteArray() << QByteArray(R"({"codexBin": "/x"})")
        << QByteArray(R"({"codexBin": "/x", "codexLocalRuntime": false, "deepSeekConnectionPreference": "automatic",
                         "deepseekEnabled": true, "deepseekHomes": [], "includeCodexHistory": false,
                         "includeDeepSeekHistory": false, "relayKey": "", "relayUrl": "", "zz": 1})");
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

    if (!file.isEmpty()) {
        m_data->prepare();
        test::writeFile(m_data->configuration(), file);
    }
    const std::optional<HostConfiguration> baseRecord =
        base.isEmpty() ? std::nullopt : std::optional(fromJson(base));
    const HostConfiguration written = m_data->writeConfiguration(fromJson(next), baseRecord);

    const QJsonObject expectedObject = QJsonDocument::fromJson(expected).object();
    QCOMPARE(parseJsonObject(test::readFile(m_data->configuration())), expectedObject);
    QVERIFY(written == HostConfiguration::decode(expectedObject));
}

void AppDataTest::writesExactBytesPrivately()
{
    HostConfiguration record;
    record.hostId = kUuid;
    record.projectRoot = QStringLiteral("/Users/me/项目");
    record.deepseekHomes = {QStringLiteral("/a/.dsh")};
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

void AppDataTest::damagedFileBlocksTheSave_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message"); // empty: a platform error
    QTest::newRow("array") << QByteArray("[1, 2]") << QStringLiteral("无法读取本机服务设置。");
    QTest::newRow("empty file") << QByteArray() << QString();
    QTest::newRow("not JSON") << QByteArray("{\"relayUrl\": ") << QString();
    QTest::newRow("wrong type") << QByteArray(R"({"includeCodexHistory": "yes"})") << QString();
    QTest::newRow("unknown preference") << QByteArray(R"({"deepSeekConnectionPreference": "x"})") << QString();
}

void AppDataTest::damagedFileBlocksTheSave()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    m_data->prepare();
    test::writeFile(m_data->configuration(), content);

    HostConfiguration next;
    next.hostToken = QStringLiteral("secret-token-value");
    try {
        m_data->writeConfiguration(next, std::nullopt);
        QFAIL("the save must fail");
    } catch (const AppError &error) {
        QCOMPARE(error.message(), message);
    } catch (const SystemError &error) {
        QVERIFY2(message.isEmpty(), qPrintable(error.description()));
        QVERIFY(!error.description().contains(QStringLiteral("secret-token-value")));
    }
    QCOMPARE(test::readFile(m_data->configuration()), content);
    QCOMPARE(leftovers(m_data->directory()), QStringList());
}

void AppDataTest::writePrivateFailures()
{
    // Nowhere to create the temporary file.
    try {
        AppData::writePrivate("x", m_root->filePath(QStringLiteral("missing/file")), 0600);
        QFAIL("must fail");
    } catch (const AppError &error) {
        QCOMPARE(error.message(), QStringLiteral("无法在 Veltrano 数据目录中创建文件。"));
    }

    // The rename fails after the temporary file existed: it must not be left behind.
    const QString blocked = m_root->filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
    try {
        AppData::writePrivate("x", blocked, 0600);
        QFAIL("must fail");
    } catch (const SystemError &error) {
        QCOMPARE(error.domain(), kPosixDomain);
    }
    QCOMPARE(leftovers(m_root->path()), QStringList());

    // Scripts get their own mode regardless of the umask.
    const QString script = m_root->filePath(QStringLiteral("run.command"));
    AppData::writePrivate("#!/bin/bash\n", script, 0700);
    QCOMPARE(test::fileMode(script), 0700);
    AppData::writePrivate("#!/bin/bash\nexit 0\n", script, 0700);
    QCOMPARE(test::readFile(script), QByteArray("#!/bin/bash\nexit 0\n"));
}

void AppDataTest::removeIfPresent()
{
    const QString path = m_root->filePath(QStringLiteral("status.json"));
    AppData::removeIfPresent(path); // missing is fine
    test::writeFile(path, "{}");
    AppData::removeIfPresent(path);
    QVERIFY(!QFile::exists(path));
    QVERIFY(QDir().mkpath(path));
    QVERIFY_THROWS_EXCEPTION(SystemError, AppData::removeIfPresent(path));
}

void AppDataTest::prepareCreatesPrivateDirectories()
{
    m_data->prepare();
    QCOMPARE(test::fileMode(m_data->directory()), 0700);
    QCOMPARE(test::fileMode(m_root->filePath(QStringLiteral("Application Support"))), 0700);

    const QString existing = m_root->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(existing));
    QFile::setPermissions(existing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    AppData(existing).prepare();
    QCOMPARE(test::fileMode(existing), 0755); // left as it was

    test::writeFile(m_root->filePath(QStringLiteral("plain")), "");
    QVERIFY_THROWS_EXCEPTION(SystemError, AppData(m_root->filePath(QStringLiteral("plain"))).prepare());
}

void AppDataTest::liveDirectory_data()
{
    QTest::addColumn<QVariant>("override");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unset") << QVariant() << QDir::homePath() + QStringLiteral("/.local/share/Veltrano");
    QTest::newRow("empty counts as present") << QVariant(QString()) << QDir::currentPath();
    QTest::newRow("relative to the working directory") << QVariant(QStringLiteral("data dir"))
                                                       << QDir::currentPath() + QStringLiteral("/data dir");
    QTest::newRow("absolute") << QVariant(QStringLiteral("/srv/v/")) << QStringLiteral("/srv/v");
}

void AppDataTest::liveDirectory()
{
    QFETCH(QVariant, override);
    QFETCH(QString, expected);
    const std::optional<QString> value = override.isValid() ? std::optional(override.toString()) : std::nullopt;
    QCOMPARE(AppData::resolveLiveDirectory(value), expected);
}

QTEST_APPLESS_MAIN(AppDataTest)
#include "tst_app_data.moc"
