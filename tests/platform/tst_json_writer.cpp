/*
 * Tests writeJson and parseJsonObject with Qt Test data rows. Each writes_data row pairs a
 * QJsonValue and a JsonLayout, carried as an int and cast back in writes, with the exact bytes
 * that writeJson must produce, and writes compares them byte for byte. verbatimMembers checks that
 * raw bytes given for a member name replace that member's value unchanged. The parse rows check
 * that input which is not one complete JSON object throws SystemError.
 */
#include "platform/Errors.h"
#include "platform/JsonWriter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace veltrano;

class JsonWriterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writes_data();
    void writes();
    void verbatimMembers();
    void parseRejectsNonObjects_data();
    void parseRejectsNonObjects();
};

void JsonWriterTest::writes_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("layout");
    QTest::addColumn<QByteArray>("expected");

    const QJsonObject mixed{{QStringLiteral("b"), QStringLiteral("x/y")},
                            {QStringLiteral("a"), QJsonArray{1, true, QJsonValue()}},
                            {QStringLiteral("B"), QJsonObject{}},
                            {QStringLiteral("c"), QJsonArray{}}};
    // Keys come out in byte order, so uppercase "B" sorts before "a", and "/" inside strings is
    // written as "\/".
    QTest::newRow("compact sorted, slash escaped")
        << QJsonValue(mixed) << int(JsonLayout::compact)
        << QByteArray(R"({"B":{},"a":[1,true,null],"b":"x\/y","c":[]})");
    QTest::newRow("indented two spaces, empty containers inline, final line feed")
        << QJsonValue(mixed) << int(JsonLayout::indented)
        << QByteArray("{\n  \"B\": {},\n  \"a\": [\n    1,\n    true,\n    null\n  ],\n  \"b\": \"x\\/y\",\n "
                      " \"c\": []\n}\n");
    QTest::newRow("escapes and UTF-8")
        << QJsonValue(QStringLiteral("引号\"\\\n\t\x01")) << int(JsonLayout::compact)
        << QByteArray("\"\xE5\xBC\x95\xE5\x8F\xB7\\\"\\\\\\n\\t\\u0001\"");
    // 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so it rounds to 2^53 =
    // 9007199254740992 before writeJson sees it. Whole-valued doubles print without a fraction.
    QTest::newRow("numbers") << QJsonValue(QJsonArray{0, -3, 1.5, 9007199254740993.0})
                             << int(JsonLayout::compact) << QByteArray("[0,-3,1.5,9007199254740992]");
    // Reals use the shortest text that reads back to the same double, with an explicit sign and at
    // least two exponent digits (1e+21, -2.5e-07). Values stored as qint64 keep every digit, so
    // 2^53 + 1 survives here, unlike in the row above.
    QTest::newRow("shortest round-trip reals, 64-bit integers exactly")
        << QJsonValue(QJsonArray{0.1, 1e21, -2.5e-7, QJsonValue(qint64(1700000000123456789)),
                                 QJsonValue(qint64(9007199254740993))})
        << int(JsonLayout::compact)
        << QByteArray("[0.1,1e+21,-2.5e-07,1700000000123456789,9007199254740993]");
    QTest::newRow("lone surrogates as escapes, pairs as UTF-8")
        << QJsonValue(QString(QChar(0xD800)) + QChar(0xDBFF) + QStringLiteral("😀") + QChar(0xDC00))
        << int(JsonLayout::compact) << QByteArray("\"\\ud800\\udbff\xF0\x9F\x98\x80\\udc00\"");
    QTest::newRow("empty object indented")
        << QJsonValue(QJsonObject{}) << int(JsonLayout::indented) << QByteArray("{}\n");
}

void JsonWriterTest::writes()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, layout);
    QFETCH(QByteArray, expected);
    QCOMPARE(writeJson(value, JsonLayout(layout)), expected);
}

void JsonWriterTest::verbatimMembers()
{
    const QJsonObject object{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}, {QStringLiteral("c"), 3}};
    const QHash<QString, QByteArray> verbatim{{QStringLiteral("c"), "{\"z\":1e400,\"a\":\"\\ud800/\"}"}};
    QCOMPARE(writeJson(object, JsonLayout::indented, verbatim),
             QByteArray("{\n  \"a\": 2,\n  \"b\": 1,\n  \"c\": {\"z\":1e400,\"a\":\"\\ud800/\"}\n}\n"));
}

void JsonWriterTest::parseRejectsNonObjects_data()
{
    // Covers no bytes at all, a valid array, an object cut off mid-member and leading bytes that
    // are not JSON.
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("truncated") << QByteArray("{\"a\":");
    QTest::newRow("garbage") << QByteArray("\xff\xfe{}");
}

void JsonWriterTest::parseRejectsNonObjects()
{
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(SystemError, parseJsonObject(bytes));
}

QTEST_APPLESS_MAIN(JsonWriterTest)
#include "tst_json_writer.moc"
