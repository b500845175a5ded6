/*
 * Tests a store of typed values kept as one JSON object in a file. Values set through one instance
 * are read back by a new instance on the same path. A value stored under a different JSON type
 * than its getter expects reads as absent. A damaged file reads as empty and is replaced by the
 * next set. A failed write returns false, but the value stays readable in memory.
 */
#include "platform/JsonWriter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;

class UserDefaultsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valuesSurviveANewInstance();
    void otherTypeReadsAsAbsent();
    void damagedFileReadsEmptyAndIsReplaced();
    void unwritableLocationKeepsValueAndReportsFailure();
};

void UserDefaultsTest::valuesSurviveANewInstance()
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("config/Veltrano/defaults.json"));
    // The key holds both "/" and ".", and it must come back as one top-level key rather than being
    // split into nested levels.
    const QString relayKey = QStringLiteral("Veltrano.update.macos.https://veltrano.example/x.seen");
    {
        UserDefaults defaults(path);
        QVERIFY(defaults.setBool(QStringLiteral("connectionServicePaused"), true));
        QVERIFY(defaults.setInteger(relayKey, 42));
        QVERIFY(defaults.setString(QStringLiteral("s"), QStringLiteral("文字/x")));
        // The length 8 is passed explicitly so the trailing NUL byte is part of the data, which
        // checks that binary bytes round-trip.
        QVERIFY(defaults.setData(QStringLiteral("agentLaunchPreferences"), QByteArray("{\"a\":1}\x00", 8)));
        QVERIFY(defaults.setDouble(QStringLiteral("d"), 0.5));
        QVERIFY(defaults.setBool(QStringLiteral("gone"), true));
        QVERIFY(defaults.remove(QStringLiteral("gone")));
    }
    // The file is created with owner-only read and write permissions.
    QCOMPARE(test::fileMode(path), 0600);
    const QJsonObject stored = parseJsonObject(test::readFile(path));
    QVERIFY(stored.contains(relayKey)); // the key is kept whole, "/" and "." included
    QCOMPARE(stored.value(QStringLiteral("agentLaunchPreferences"))
                 .toObject()
                 .value(QStringLiteral("data"))
                 .toString(),
             QStringLiteral("eyJhIjoxfQA="));

    const UserDefaults again(path);
    QCOMPARE(again.boolValue(QStringLiteral("connectionServicePaused")), std::optional<bool>(true));
    QCOMPARE(again.integerValue(relayKey), std::optional<qint64>(42));
    QCOMPARE(again.stringValue(QStringLiteral("s")), std::optional<QString>(QStringLiteral("文字/x")));
    QCOMPARE(again.dataValue(QStringLiteral("agentLaunchPreferences")),
             std::optional<QByteArray>(QByteArray("{\"a\":1}\x00", 8)));
    QCOMPARE(again.doubleValue(QStringLiteral("d")), std::optional<double>(0.5));
    QVERIFY(!again.contains(QStringLiteral("gone")));
}

void UserDefaultsTest::otherTypeReadsAsAbsent()
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("defaults.json"));
    test::writeFile(
        path, R"({"b": "true", "i": 1.5, "s": 3, "d": {"data": "%%%"}, "o": {"data": "AA==", "x": 1}})");
    const UserDefaults defaults(path);
    QCOMPARE(defaults.boolValue(QStringLiteral("b")), std::nullopt);
    QCOMPARE(defaults.integerValue(QStringLiteral("i")), std::nullopt);
    QCOMPARE(defaults.stringValue(QStringLiteral("s")), std::nullopt);
    QCOMPARE(defaults.dataValue(QStringLiteral("d")), std::nullopt);
    QCOMPARE(defaults.dataValue(QStringLiteral("o")), std::nullopt);
    QCOMPARE(defaults.boolValue(QStringLiteral("missing")), std::nullopt);
}

void UserDefaultsTest::damagedFileReadsEmptyAndIsReplaced()
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("defaults.json"));
    test::writeFile(path, "{not json");
    UserDefaults defaults(path);
    QCOMPARE(defaults.boolValue(QStringLiteral("connectionServicePaused")), std::nullopt);
    QVERIFY(defaults.setBool(QStringLiteral("connectionServicePaused"), false));
    // A fresh instance reading the rewritten file shows that it parses again.
    QCOMPARE(UserDefaults(path).boolValue(QStringLiteral("connectionServicePaused")),
             std::optional<bool>(false));
}

void UserDefaultsTest::unwritableLocationKeepsValueAndReportsFailure()
{
    QTemporaryDir home;
    // A regular file stands where a directory is needed, so the path below it can never be
    // created.
    const QString blocker = home.filePath(QStringLiteral("file"));
    test::writeFile(blocker, "");
    UserDefaults defaults(blocker + QStringLiteral("/sub/defaults.json"));
    QVERIFY(!defaults.setBool(QStringLiteral("k"), true));
    QCOMPARE(defaults.boolValue(QStringLiteral("k")), std::optional<bool>(true));
}

QTEST_APPLESS_MAIN(UserDefaultsTest)
#include "tst_user_defaults.moc"
