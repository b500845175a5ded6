/*
 * Keeps preferences as a JSON object in memory, loaded once from the given file. After each change
 * that alters a value, it rewrites the whole file atomically with mode 0600. Getters return
 * nothing for a missing key or another JSON type, and byte arrays are stored as {"data": base64}
 * objects. A setter returns false and prints to stderr when the file cannot be written, though the
 * value has already changed in memory.
 */
#include "UserDefaults.h"

#include "AtomicFile.h"
#include "JsonWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdio>

namespace veltrano {

namespace {
const QString kDataKey = QStringLiteral("data");
}

UserDefaults::UserDefaults(QString filePath) : m_path(std::move(filePath))
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return; // none yet
    try {
        m_values = parseJsonObject(file.readAll());
    } catch (const std::exception &) {
        // A damaged file reads as empty; the next change replaces it.
        std::fprintf(stderr, "Veltrano: ignoring unreadable preferences file %s\n", qPrintable(m_path));
    }
}

QString UserDefaults::standardPath()
{
    return QDir::homePath() + QStringLiteral("/.config/Veltrano/defaults.json");
}

std::optional<bool> UserDefaults::boolValue(const QString &key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<double> UserDefaults::doubleValue(const QString &key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<qint64> UserDefaults::integerValue(const QString &key) const
{
    const auto number = doubleValue(key);
    if (!number || std::trunc(*number) != *number || std::fabs(*number) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(*number);
}

std::optional<QString> UserDefaults::stringValue(const QString &key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Requires an object with exactly one key, data, holding valid base64; {"data": "!!"} or an extra
// key gives nothing.
std::optional<QByteArray> UserDefaults::dataValue(const QString &key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject wrapper = value.toObject();
    if (wrapper.size() != 1 || !wrapper.value(kDataKey).isString())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(wrapper.value(kDataKey).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

bool UserDefaults::contains(const QString &key) const
{
    return m_values.contains(key);
}

bool UserDefaults::setBool(const QString &key, bool value)
{
    return store(key, value);
}
bool UserDefaults::setDouble(const QString &key, double value)
{
    return store(key, value);
}
// Magnitudes above 2^53 may be rounded when stored, and integerValue gives nothing for them.
bool UserDefaults::setInteger(const QString &key, qint64 value)
{
    return store(key, double(value));
}
bool UserDefaults::setString(const QString &key, const QString &value)
{
    return store(key, value);
}

bool UserDefaults::setData(const QString &key, const QByteArray &value)
{
    return store(key, QJsonObject{{kDataKey, QString::fromLatin1(value.toBase64())}});
}

// Removing an absent key writes nothing and succeeds.
bool UserDefaults::remove(const QString &key)
{
    if (!m_values.contains(key))
        return true;
    m_values.remove(key);
    return save();
}

// An equal value skips the write and counts as success. Otherwise the value is inserted before
// saving, so it stays in memory even when the save fails.
bool UserDefaults::store(const QString &key, const QJsonValue &value)
{
    if (m_values.value(key) == value)
        return true;
    m_values.insert(key, value);
    return save();
}

// The parent directory is created first. Only AtomicWriteError is caught, so any other exception
// from writing reaches the setter's caller.
bool UserDefaults::save() const
{
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        std::fprintf(stderr, "Veltrano: cannot create %s\n", qPrintable(info.absolutePath()));
        return false;
    }
    try {
        writeFileAtomically(writeJson(m_values, JsonLayout::indented), m_path, 0600);
        return true;
    } catch (const AtomicWriteError &error) {
        std::fprintf(stderr, "Veltrano: cannot save preferences to %s (errno %d)\n", qPrintable(m_path),
                     error.errorNumber);
        return false;
    }
}

} // namespace veltrano
