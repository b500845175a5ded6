#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>
#include <QString>

namespace veltrano {

// Arrays and objects nested deeper than this are refused.
inline constexpr int kMaximumJsonDepth = 512;

// The one reader of JSON that comes from outside. Exactly the JSON grammar: UTF-8 only, no
// unknown escapes, no raw control characters in strings, no ".5" or "5.", nothing after the value,
// at most kMaximumJsonDepth levels. A lone surrogate escape ("\ud800") is JSON and reads as a lone
// UTF-16 unit, which writeJson writes back as the same escape. Of two equal keys in one object the
// later counts. Same contract as QJsonDocument::fromJson: a null document and `error` set on
// failure; only an array or an object makes a document.
QJsonDocument parseStrictJson(const QByteArray &bytes, QJsonParseError *error = nullptr);

// One member of a top-level object and the exact text of its value.
struct JsonMemberText {
    QString key;
    QByteArray text;
};

// The members of the object that `bytes` holds, in order, each value as it stands in `bytes`.
// Throws SystemError (decoding) unless parseStrictJson reads `bytes` as an object.
QList<JsonMemberText> jsonMemberTexts(const QByteArray &bytes);

} // namespace veltrano
