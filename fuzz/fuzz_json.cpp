// The strict JSON reader: what it reads, the writer writes back to the same values, and the member
// texts it hands to the merge write are exactly those values.
#include "FuzzSupport.h"

#include "platform/JsonParser.h"
#include "platform/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <algorithm>

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::input(data, size);
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        FUZZ_EXPECT(document.isNull());
        return 0;
    }
    // Qt's own equality depends on how the keys were read; the writer's canonical text does not.
    const QJsonValue value =
        document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    const QByteArray canonical = writeJson(value, JsonLayout::compact);
    // Where Qt's own reader keeps its keys in order (plain ASCII, no escapes of other characters),
    // it builds the same values, numbers included.
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; }) &&
        !bytes.contains("\\u")) {
        const QJsonDocument qt = QJsonDocument::fromJson(bytes);
        FUZZ_EXPECT(writeJson(qt.isObject() ? QJsonValue(qt.object()) : QJsonValue(qt.array()),
                              JsonLayout::compact) == canonical);
    }
    for (const JsonLayout layout : {JsonLayout::compact, JsonLayout::indented}) {
        const QJsonDocument again = parseStrictJson(writeJson(value, layout), &error);
        FUZZ_EXPECT(error.error == QJsonParseError::NoError);
        const QJsonValue againValue =
            again.isObject() ? QJsonValue(again.object()) : QJsonValue(again.array());
        FUZZ_EXPECT(writeJson(againValue, JsonLayout::compact) == canonical);
    }
    if (!document.isObject())
        return 0;
    // Each key once, however the text spelt its copies.
    const QStringList keys = document.object().keys();
    FUZZ_EXPECT(QSet<QString>(keys.begin(), keys.end()).size() == keys.size());
    // The member texts are the members' values; of two equal keys the later counts.
    QMap<QString, QByteArray> members;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        members.insert(it.key(), writeJson(it.value(), JsonLayout::compact));
    QMap<QString, QByteArray> fromTexts;
    for (const JsonMemberText &member : jsonMemberTexts(bytes)) {
        const QJsonDocument text = parseStrictJson('[' + member.text + ']', &error);
        FUZZ_EXPECT(error.error == QJsonParseError::NoError);
        fromTexts.insert(member.key, writeJson(text.array().at(0), JsonLayout::compact));
    }
    FUZZ_EXPECT(fromTexts == members);
    return 0;
}
