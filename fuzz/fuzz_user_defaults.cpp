// The user defaults file: any content reads, and every getter answers for every key in it.
#include "FuzzSupport.h"

#include "platform/JsonParser.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The directory is static, so one temporary directory serves the whole run; each input
    // overwrites the same defaults.json through Truncate.
    static const QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("defaults.json"));
    const QByteArray bytes = fuzz::input(data, size);
    QFile file(path);
    FUZZ_EXPECT(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    file.close();

    const UserDefaults defaults(path);
    // When the bytes are not a JSON object, object() is empty, so only the added key is asked for.
    QStringList keys = parseStrictJson(bytes).object().keys();
    keys.append(QStringLiteral("missing"));
    for (const QString &key : keys) {
        (void)defaults.boolValue(key);
        (void)defaults.doubleValue(key);
        (void)defaults.integerValue(key);
        (void)defaults.stringValue(key);
        (void)defaults.dataValue(key);
    }
    return 0;
}
