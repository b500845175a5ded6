// config.json: its decoder, and the merge write over whatever the file holds. A merge that
// succeeds writes what reads back, with the caller's change and every foreign member's text.
#include "FuzzSupport.h"

#include "platform/JsonParser.h"
#include "platform/JsonWriter.h"
#include "shared/AppData.h"

#include <QHash>

using namespace veltrano;

namespace {

QHash<QString, QByteArray> foreignTexts(const QByteArray &bytes)
{
    QHash<QString, QByteArray> texts;
    for (const JsonMemberText &member : jsonMemberTexts(bytes)) {
        if (!HostConfiguration::keys().contains(member.key))
            texts.insert(member.key, member.text);
    }
    return texts;
}

void merge(const QByteArray &file, const std::optional<HostConfiguration> &base)
{
    HostConfiguration next = base.value_or(HostConfiguration());
    next.claudeBin = QStringLiteral("/usr/bin/claude");
    QByteArray merged;
    try {
        merged = AppData::mergedConfiguration(next, base, file);
    } catch (const std::exception &) {
        return; // a damaged file blocks the save
    }
    const HostConfiguration written = HostConfiguration::decode(parseJsonObject(merged));
    FUZZ_EXPECT(written.claudeBin == next.claudeBin);
    FUZZ_EXPECT(foreignTexts(merged) == foreignTexts(file));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::input(data, size);
    std::optional<HostConfiguration> decoded;
    try {
        decoded = HostConfiguration::decode(parseJsonObject(bytes));
    } catch (const std::exception &) {
    }
    merge(bytes, std::nullopt);
    merge(bytes, HostConfiguration());
    if (decoded)
        merge(bytes, decoded);
    return 0;
}
