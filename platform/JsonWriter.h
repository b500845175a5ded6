#pragma once

#include "JsonParser.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>

namespace veltrano {

enum class JsonLayout {
    compact,  // one line, no spaces, no final line feed
    indented, // two spaces per level, "key": value, final line feed
};

// Serialises with keys in character-code order and every "/" written as "\/", as the files and
// pipe lines that other programs read expect.
QByteArray writeJson(const QJsonValue &value, JsonLayout layout);
// The same for an object whose members named in `verbatim` are written as the JSON text given
// there (as read by jsonMemberTexts) instead of their value in `object`.
QByteArray writeJson(const QJsonObject &object, JsonLayout layout,
                     const QHash<QString, QByteArray> &verbatim);

// Parses a whole document strictly (parseStrictJson) that must be a JSON object; throws
// SystemError (decoding) otherwise.
QJsonObject parseJsonObject(const QByteArray &bytes);

} // namespace veltrano
