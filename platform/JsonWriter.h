#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

namespace veltrano {

enum class JsonLayout {
    Compact,  // one line, no spaces, no final line feed
    Indented, // two spaces per level, "key": value, final line feed
};

// Serialises with keys in character-code order and every "/" written as "\/", as the files and
// pipe lines that other programs read expect.
QByteArray writeJson(const QJsonValue &value, JsonLayout layout);

// Parses a whole document that must be a JSON object; throws SystemError (decoding) otherwise.
QJsonObject parseJsonObject(const QByteArray &bytes);

} // namespace veltrano
