// The strict JSON reader: what it reads, the writer writes back to the same values, and the member
// texts it hands to the merge write are exactly those values.
#include "FuzzSupport.h"

#include "platform/JsonParser.h"
#include "platform/JsonWriter.h"

#include <QJsonArray>
#include <QJsonObject>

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
    const QJsonValue value =
        document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    for (const JsonLayout layout : {JsonLayout::Compact, JsonLayout::Indented}) {
        const QJsonDocument again = parseStrictJson(writeJson(value, layout), &error);
        FUZZ_EXPECT(error.error == QJsonParseError::NoError);
        FUZZ_EXPECT(again == document);
    }
    if (!document.isObject())
        return 0;
    const QJsonObject object = document.object();
    QJsonObject fromTexts;
    for (const JsonMemberText &member : jsonMemberTexts(bytes)) {
        const QJsonDocument text = parseStrictJson('[' + member.text + ']', &error);
        FUZZ_EXPECT(error.error == QJsonParseError::NoError);
        fromTexts.insert(member.key, text.array().at(0)); // the later of two equal keys wins
    }
    FUZZ_EXPECT(fromTexts == object);
    return 0;
}
