// The one strict reader of JSON from outside, and the exact texts it hands to the merge write.
#include "platform/Errors.h"
#include "platform/JsonParser.h"
#include "platform/JsonWriter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace veltrano;

class JsonParserTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rejects_data();
    void rejects();
    void accepts_data();
    void accepts();
    void loneSurrogatesReadAsUnits();
    void depthLimit();
    void memberTexts_data();
    void memberTexts();
    void memberTextsNeedAnObject();
    void roundTripsWhatItReads_data();
    void roundTripsWhatItReads();
    void keysWrittenInCodePointOrder_data();
    void keysWrittenInCodePointOrder();
    void equalKeysReadOnce_data();
    void equalKeysReadOnce();
};

// Each row breaks one rule of strict JSON, and every row must fail in both readers.
void JsonParserTest::rejects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("unknown escape") << QByteArray(R"({"appId":"a\q"})");
    QTest::newRow("raw control character") << QByteArray("{\"a\":\"x\x01y\"}");
    QTest::newRow("raw line feed") << QByteArray("{\"a\":\"x\ny\"}");
    QTest::newRow("number without integer part") << QByteArray(R"({"a":.5e1})");
    QTest::newRow("number ending in a point") << QByteArray(R"({"a":5.})");
    QTest::newRow("leading zero") << QByteArray(R"({"a":01})");
    QTest::newRow("plus sign") << QByteArray(R"({"a":+1})");
    QTest::newRow("hexadecimal") << QByteArray(R"({"a":0x10})");
    QTest::newRow("NaN") << QByteArray(R"({"a":NaN})");
    QTest::newRow("trailing comma in object") << QByteArray(R"({"a":1,})");
    QTest::newRow("trailing comma in array") << QByteArray(R"({"a":[1,]})");
    QTest::newRow("single quotes") << QByteArray("{'a':1}");
    QTest::newRow("comment") << QByteArray("{\"a\":1 /* c */}");
    QTest::newRow("text after the value") << QByteArray(R"({"a":1} x)");
    QTest::newRow("second value") << QByteArray(R"({"a":1}{})");
    // The explicit length 8 keeps the trailing NUL, which the string's own end would otherwise cut
    // off.
    QTest::newRow("NUL after the value") << QByteArray("{\"a\":1}\0", 8);
    // Length 11 keeps the bytes after the embedded NUL; without it the array would end inside the
    // string.
    QTest::newRow("NUL in a string") << QByteArray("{\"a\":\"x\0y\"}", 11);
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{}");
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xFF\"}");
    QTest::newRow("overlong UTF-8") << QByteArray("{\"a\":\"\xC0\xAF\"}");
    QTest::newRow("surrogate encoded in UTF-8") << QByteArray("{\"a\":\"\xED\xA0\x80\"}");
    QTest::newRow("truncated escape") << QByteArray(R"({"a":"\u12"})");
    QTest::newRow("unquoted key") << QByteArray("{a:1}");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("white space only") << QByteArray(" \n");
    QTest::newRow("unterminated") << QByteArray(R"({"a":[1)");
    QTest::newRow("capitalised literal") << QByteArray(R"({"a":True})");
    // The grammar allows this number, but it exceeds a double's range, so it is rejected.
    QTest::newRow("beyond a double's range") << QByteArray(R"({"a":1e400})");
    // Only an object is accepted at the top level.
    QTest::newRow("a bare value") << QByteArray("1");
}

void JsonParserTest::rejects()
{
    QFETCH(QByteArray, bytes);
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(bytes, &error);
    QVERIFY(error.error != QJsonParseError::NoError);
    QVERIFY(document.isNull());
    // parseJsonObject reports the same failures as a thrown SystemError instead of an error code.
    QVERIFY_THROWS_EXCEPTION(SystemError, parseJsonObject(bytes));
}

void JsonParserTest::accepts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QJsonValue>("value"); // of member "a"
    QTest::newRow("every escape") << QByteArray(R"({"a":"\"\\\/\b\f\n\r\t\u00e9\u4E2D"})")
                                  << QJsonValue(QStringLiteral("\"\\/\b\f\n\r\t\u00e9\u4e2d"));
    QTest::newRow("surrogate pair") << QByteArray(R"({"a":"\ud83d\ude00"})")
                                    << QJsonValue(QStringLiteral("😀"));
    QTest::newRow("UTF-8 text") << QByteArray("{\"a\":\"引号😀\"}") << QJsonValue(QStringLiteral("引号😀"));
    // An escaped NUL is allowed, unlike a raw one, and reads as a one-character string.
    QTest::newRow("escaped NUL") << QByteArray(R"({"a":"\u0000"})") << QJsonValue(QString(QChar(0)));
    QTest::newRow("exponent") << QByteArray(R"({"a":1E+2})") << QJsonValue(100);
    // -0 is accepted and compares equal to 0.
    QTest::newRow("negative zero") << QByteArray(R"({"a":-0})") << QJsonValue(0);
    QTest::newRow("fraction") << QByteArray(R"({"a":-0.5e-1})") << QJsonValue(-0.05);
    // Integers too large for 64 bits are read as a double rather than rejected.
    QTest::newRow("beyond 64 bits") << QByteArray(R"({"a":100000000000000000000000})") << QJsonValue(1e23);
    QTest::newRow("white space everywhere")
        << QByteArray(" \t\r\n{ \"a\" :\n[ ] } \n") << QJsonValue(QJsonArray());
    // Duplicate keys are accepted, and the later value wins.
    QTest::newRow("the later of two equal keys") << QByteArray(R"({"a":1,"a":2})") << QJsonValue(2);
}

void JsonParserTest::accepts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QJsonValue, value);
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(bytes, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.object().value(QStringLiteral("a")), value);
}

void JsonParserTest::loneSurrogatesReadAsUnits()
{
    // The grammar allows them; they read as the UTF-16 units they name.
    const QJsonObject object =
        parseJsonObject(R"({"high":"\ud800","low":"x\uDC00","two":"\ud800\ud800\udc00"})");
    QCOMPARE(object.value(QStringLiteral("high")).toString(), QString(QChar(0xD800)));
    QCOMPARE(object.value(QStringLiteral("low")).toString(), QStringLiteral("x") + QChar(0xDC00));
    QCOMPARE(object.value(QStringLiteral("two")).toString(),
             QString(QChar(0xD800)) + QChar(0xD800) + QChar(0xDC00));
    // A neighbouring fault is still found.
    QVERIFY_THROWS_EXCEPTION(SystemError, parseJsonObject(R"({"high":"\ud800\q"})"));
    // Trailing text after the object is still caught when the last string ended in a lone
    // surrogate.
    QVERIFY_THROWS_EXCEPTION(SystemError, parseJsonObject(R"({"high":"\ud800"} x)"));
}

void JsonParserTest::depthLimit()
{
    // nested(d) builds an object holding d − 1 nested arrays, so the depth is d counting the outer
    // object; for example, nested(3) gives {"a":[[]]}.
    const auto nested = [](int depth) {
        return "{\"a\":" + QByteArray("[").repeated(depth - 1) + QByteArray("]").repeated(depth - 1) + "}";
    };
    QJsonParseError error{};
    QVERIFY(parseStrictJson(nested(kMaximumJsonDepth), &error).isObject());
    QCOMPARE(error.error, QJsonParseError::NoError);
    // One level past kMaximumJsonDepth gives a null document and DeepNesting instead of a partial
    // result.
    QVERIFY(parseStrictJson(nested(kMaximumJsonDepth + 1), &error).isNull());
    QCOMPARE(error.error, QJsonParseError::DeepNesting);
    // Far deeper than any stack would allow for a recursive reader.
    QVERIFY(parseStrictJson(QByteArray("[").repeated(1000000), &error).isNull());
    // Deep nesting through objects is refused just as it is through arrays.
    QVERIFY(parseStrictJson("{\"a\":" + QByteArray("{\"a\":").repeated(100000), &error).isNull());
}

// Each row lists the top-level keys in source order, and each value's exact source bytes,
// including spacing inside the value but not the white space around it.
void JsonParserTest::memberTexts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::newRow("compact") << QByteArray(R"({"a":1,"b":"x","c":[1,{"d":null}],"e":{},"f":true})")
                             << QStringList{"a", "b", "c", "e", "f"}
                             << QList<QByteArray>{"1", "\"x\"", "[1,{\"d\":null}]", "{}", "true"};
    // Values a double cannot hold exactly, such as 9007199254740993, come back as written, because
    // the texts are cut from the input rather than written again.
    QTest::newRow("indented")
        << QByteArray(
               "{\n  \"big\": 9007199254740993,\n  \"huge\" : 1700000000123456789 ,\n  \"tenth\":\t0.1,\n"
               "  \"lone\": \"\\ud800\",\n  \"nested\": {\n    \"x\": [\n      1.0e300\n    ]\n  }\n}\n")
        << QStringList{"big", "huge", "tenth", "lone", "nested"}
        << QList<QByteArray>{"9007199254740993", "1700000000123456789", "0.1", "\"\\ud800\"",
                             "{\n    \"x\": [\n      1.0e300\n    ]\n  }"};
    QTest::newRow("keys with escapes, commas and colons")
        << QByteArray(R"({"a,b":"c:d", "\u0041\/\"" : -0.0 , "\ud800":"}"})")
        << QStringList{"a,b", "A/\"", QString(QChar(0xD800))}
        << QList<QByteArray>{"\"c:d\"", "-0.0", "\"}\""};
    // An object with no members yields an empty list.
    QTest::newRow("empty object") << QByteArray(" { } ") << QStringList{} << QList<QByteArray>{};
}

void JsonParserTest::memberTexts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, keys);
    QFETCH(QList<QByteArray>, texts);
    QStringList actualKeys;
    QList<QByteArray> actualTexts;
    // member.key is the decoded string, while member.text is the raw bytes of the value.
    for (const JsonMemberText &member : jsonMemberTexts(bytes)) {
        actualKeys.append(member.key);
        actualTexts.append(member.text);
    }
    QCOMPARE(actualKeys, keys);
    QCOMPARE(actualTexts, texts);
}

void JsonParserTest::memberTextsNeedAnObject()
{
    // A top-level array is refused, and so is any object the strict reader would reject.
    QVERIFY_THROWS_EXCEPTION(SystemError, jsonMemberTexts("[1,2]"));
    QVERIFY_THROWS_EXCEPTION(SystemError, jsonMemberTexts(R"({"a":"\q"})"));
}

void JsonParserTest::roundTripsWhatItReads_data()
{
    // Each row is already in the writer's compact form, so reading it and writing it back must
    // give identical bytes. The values are ones that a plain double or UTF-16 conversion could
    // alter.
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("integer beyond 2^53") << QByteArray(R"({"a":9007199254740993})");
    QTest::newRow("nanoseconds") << QByteArray(R"({"a":1700000000123456789})");
    // The most negative 64-bit integer, whose magnitude has no positive 64-bit counterpart.
    QTest::newRow("smallest 64-bit integer") << QByteArray(R"({"a":-9223372036854775808})");
    QTest::newRow("a tenth") << QByteArray(R"({"a":0.1})");
    QTest::newRow("third") << QByteArray(R"({"a":0.3333333333333333})");
    QTest::newRow("large real") << QByteArray(R"({"a":1.5e+300})");
    QTest::newRow("lone high surrogate") << QByteArray(R"({"a":"\ud800"})");
    QTest::newRow("lone low surrogate") << QByteArray(R"({"a":"x\udfff"})");
    QTest::newRow("reversed pair") << QByteArray(R"({"a":"\udc00\ud800"})");
    // A valid pair is written back as raw UTF-8 bytes, not as escapes.
    QTest::newRow("pair stays text") << QByteArray("{\"a\":\"\xF0\x9F\x98\x80\"}");
}

void JsonParserTest::roundTripsWhatItReads()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(writeJson(parseJsonObject(bytes), JsonLayout::compact), bytes);
}

// QJsonObject orders keys by UTF-16 unit, however they were spelt; the writer by code point.
void JsonParserTest::keysWrittenInCodePointOrder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each row spells the same three keys, escaped or as raw bytes, to show that the spelling does
    // not change the order.
    QTest::newRow("escaped") << QByteArray(R"({"\ud83d\ude00":2,"\ue000":1,"z":0})");
    QTest::newRow("mixed") << QByteArray("{\"\\ud83d\\ude00\":2,\"\xEE\x80\x80\":1,\"z\":0}");
    QTest::newRow("mixed the other way") << QByteArray("{\"\xF0\x9F\x98\x80\":2,\"\\ue000\":1,\"z\":0}");
}

void JsonParserTest::keysWrittenInCodePointOrder()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(writeJson(parseJsonObject(bytes), JsonLayout::compact),
             QByteArray("{\"z\":0,\"\xEE\x80\x80\":1,\"\xF0\x9F\x98\x80\":2}"));
}

// Of equal keys, however each was spelt, the object keeps the later value once: written back, each
// key appears once and reads the same again.
void JsonParserTest::equalKeysReadOnce_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("written");
    // Keys spelt with escapes and keys spelt with raw bytes collapse into one when they name the
    // same characters. The written object keeps one entry per key, in code-point order.
    QTest::newRow("private-use and supplementary keys")
        << QByteArray("{\"ja\\uea00\":77,\"ja\xF0\xA0\x98\x82\\uea00\":7,\"ja\xF0\xA0\x98\x80\":9,\"5\":7,"
                      "\"ja\xF0\xA0\x98\x80\":9,\"\":7,\"e0b\":1}")
        << QByteArray("{\"\":7,\"5\":7,\"e0b\":1,\"ja\xEE\xA8\x80\":77,\"ja\xF0\xA0\x98\x80\":9,"
                      "\"ja\xF0\xA0\x98\x82\xEE\xA8\x80\":7}");
    // The escaped and the raw spelling are one key, so only the later value, 2, is kept.
    QTest::newRow("escaped and plain")
        << QByteArray("{\"\\u00e9\":1,\"\xC3\xA9\":2}") << QByteArray("{\"\xC3\xA9\":2}");
    QTest::newRow("lone surrogate") << QByteArray(R"({"\ud800":1,"\ud800":2})")
                                    << QByteArray(R"({"\ud800":2})");
    // Duplicates are resolved at every level: the later outer a replaces the first object
    // wholesale, and inside it the later x wins. Nested keys are written sorted as well, so j
    // comes before k.
    QTest::newRow("nested") << QByteArray(R"({"a":{"k":1,"k":2},"a":{"k":3,"j":[{"x":1,"x":null}]}})")
                            << QByteArray(R"({"a":{"j":[{"x":null}],"k":3}})");
}

void JsonParserTest::equalKeysReadOnce()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, written);
    const QJsonObject object = parseJsonObject(bytes);
    QCOMPARE(writeJson(object, JsonLayout::compact), written);
    // Reading the written text again must give the same members, so writing lost nothing and
    // merged no keys differently.
    const QJsonObject again = parseJsonObject(written);
    QCOMPARE(again.size(), object.size());
    for (const QString &key : object.keys())
        QCOMPARE(again.value(key), object.value(key));
}

QTEST_APPLESS_MAIN(JsonParserTest)
#include "tst_json_parser.moc"
