#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace veltrano {

// One release of the application as the update server announces it. Every instance has passed
// the manifest validation; only parse() makes one.
class MacRelease {
public:
    qint64 versionCode = 0;
    QString versionName;
    qint64 size = 0;
    QString sha256; // lower case
    QUrl url;
    std::optional<qint64> minimumSupportedVersionCode;

    bool operator==(const MacRelease &) const = default;

    // A manifest stored by cacheData(), validated again against the origin of `relay`. Throws
    // the relay's AppError, a decoding SystemError or the validation's AppError.
    static MacRelease cached(const QByteArray &data, const QString &relay);
    // The manifest JSON of this release; none when it cannot be encoded.
    std::optional<QByteArray> cacheData() const;

private:
    // Fetches and validates manifests; the only other maker of releases.
    friend class ReleaseClient;

    MacRelease() = default;

    // The update origin: the trimmed relay, or the default origin when nothing is left.
    static QUrl origin(const QString &relay);
    // Decodes and validates one manifest served from `origin`.
    static MacRelease parse(const QByteArray &data, const QUrl &origin);
};

} // namespace veltrano
