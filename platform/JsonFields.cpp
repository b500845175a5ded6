/*
 * Reads typed fields out of JSON objects while decoding, throwing a SystemError in the decoding
 * domain that names the key. A missing key and a null value count alike as absent: the optional
 * readers return none, and the required readers build on them and throw the missing-field error. A
 * present value of the wrong kind throws the wrong-type error in both. The list readers check
 * every element and report the array's key.
 */
#include "JsonFields.h"

#include "Errors.h"

namespace veltrano::json {

// Always throws, so callers go on past it only with a value of the right kind.
void failWrongType(const QString &key)
{
    throw SystemError::decoding(QStringLiteral("数据中“%1”的类型不正确。").arg(key));
}

void failMissing(const QString &key)
{
    throw SystemError::decoding(QStringLiteral("数据缺少“%1”。").arg(key));
}

namespace {
// The value when present and not null.
std::optional<QJsonValue> present(const QJsonObject &object, const QString &key)
{
    const auto it = object.constFind(key);
    // Example: {"name": null} reads as absent, so requiredString throws the missing-field error
    // rather than the wrong-type one.
    if (it == object.constEnd() || it->isNull())
        return std::nullopt;
    return *it;
}
} // namespace

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const auto value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isString())
        failWrongType(key);
    return value->toString();
}

QString requiredString(const QJsonObject &object, const QString &key)
{
    auto value = optionalString(object, key);
    if (!value)
        failMissing(key);
    return *value;
}

std::optional<bool> optionalBool(const QJsonObject &object, const QString &key)
{
    const auto value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isBool())
        failWrongType(key);
    return value->toBool();
}

bool requiredBool(const QJsonObject &object, const QString &key)
{
    const auto value = optionalBool(object, key);
    if (!value)
        failMissing(key);
    return *value;
}

std::optional<double> optionalNumber(const QJsonObject &object, const QString &key)
{
    const auto value = present(object, key);
    if (!value)
        return std::nullopt;
    // isDouble holds for every JSON number, with or without a fraction, so 3 reads as 3.0.
    if (!value->isDouble())
        failWrongType(key);
    return value->toDouble();
}

std::optional<QJsonArray> optionalArray(const QJsonObject &object, const QString &key)
{
    const auto value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isArray())
        failWrongType(key);
    return value->toArray();
}

std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key)
{
    const auto value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isObject())
        failWrongType(key);
    return value->toObject();
}

QJsonObject requiredObject(const QJsonObject &object, const QString &key)
{
    auto value = optionalObject(object, key);
    if (!value)
        failMissing(key);
    return *value;
}

QStringList stringList(const QJsonArray &array, const QString &key)
{
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue &element : array) {
        // One wrong element fails the whole list: ["a", 1] throws with `key`, and no part of the
        // list comes back.
        if (!element.isString())
            failWrongType(key);
        list.append(element.toString());
    }
    return list;
}

QList<QJsonObject> objectList(const QJsonArray &array, const QString &key)
{
    QList<QJsonObject> list;
    list.reserve(array.size());
    for (const QJsonValue &element : array) {
        // As with strings, a single non-object element ends the read with the wrong-type error.
        if (!element.isObject())
            failWrongType(key);
        list.append(element.toObject());
    }
    return list;
}

} // namespace veltrano::json
