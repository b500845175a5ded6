#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano::json {

// Strict readers for decoding records: a JSON null counts as absent, a present value of the wrong
// type throws SystemError (decoding) naming the key, never its value.

std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
QString requiredString(const QJsonObject &object, const QString &key);
std::optional<bool> optionalBool(const QJsonObject &object, const QString &key);
bool requiredBool(const QJsonObject &object, const QString &key);
std::optional<double> optionalNumber(const QJsonObject &object, const QString &key);
std::optional<QJsonArray> optionalArray(const QJsonObject &object, const QString &key);
std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key);
QJsonObject requiredObject(const QJsonObject &object, const QString &key);
// Every element must be a string.
QStringList stringList(const QJsonArray &array, const QString &key);
// Every element must be an object.
QList<QJsonObject> objectList(const QJsonArray &array, const QString &key);

[[noreturn]] void failWrongType(const QString &key);
[[noreturn]] void failMissing(const QString &key);

} // namespace veltrano::json
