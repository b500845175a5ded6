#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltrano {

// The user's preferences: one JSON object in a file, keys exactly as given (they may contain "/"
// or "."). Booleans, numbers and strings are JSON values; data is {"data": base64}. A value of
// another type than the one asked for reads as absent.
class UserDefaults {
public:
    explicit UserDefaults(QString filePath);

    // <home>/.config/Veltrano/defaults.json
    static QString standardPath();

    const QString &filePath() const { return m_path; }

    std::optional<bool> boolValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<qint64> integerValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;
    bool contains(const QString &key) const;

    // Each change is written at once; a failed write keeps the value for this process and
    // reports false.
    bool setBool(const QString &key, bool value);
    bool setDouble(const QString &key, double value);
    bool setInteger(const QString &key, qint64 value);
    bool setString(const QString &key, const QString &value);
    bool setData(const QString &key, const QByteArray &value);
    bool remove(const QString &key);

private:
    bool store(const QString &key, const QJsonValue &value);
    bool save() const;

    QString m_path;
    QJsonObject m_values;
};

} // namespace veltrano
