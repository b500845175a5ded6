/*
 * Converts the update server's manifest JSON into a MacRelease and back. parse() reads the
 * required fields and the optional minimum, then checks ranges, the name and digest patterns, and
 * that the download path is exactly the one derived from code and name, before resolving it
 * against the origin. cached() reparses stored bytes against the current relay's origin, and
 * cacheData() writes the fields in the shape parse() accepts, with the URL reduced to its path.
 */
#include "MacRelease.h"

#include "platform/Errors.h"
#include "platform/JsonFields.h"
#include "platform/JsonWriter.h"
#include "shared/AppError.h"
#include "shared/HostConfiguration.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace veltrano {

namespace {

// The one message for every manifest that decodes but then fails a check.
const QString kInvalid = QStringLiteral("更新信息无效，请稍后重试。");

// A JSON integer that fits 64 bits; a fraction or a non-number fails decoding like a wrong type.
std::optional<qint64> optionalInteger(const QJsonObject &object, const QString &key)
{
    // Absent and null both count as missing here; parse() tells them apart itself for the minimum.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        json::failWrongType(key);
    // A value whose variant is a 64-bit integer is returned exactly; the double path below handles
    // the rest.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // The bounds are ±2^63, and the upper one is excluded because qint64(number) would overflow
    // there: 3.0 gives 3, while 2.5 or infinity fails as a wrong type.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2233720368547758e18 ||
        number >= 9.2233720368547758e18)
        json::failWrongType(key);
    return qint64(number);
}

qint64 requiredInteger(const QJsonObject &object, const QString &key)
{
    const auto value = optionalInteger(object, key);
    if (!value)
        json::failMissing(key);
    return *value;
}

// No anchoring is done here; the patterns passed in anchor themselves with \A and \z.
bool matchesWhole(const QString &pattern, const QString &text)
{
    const QRegularExpression expression(pattern);
    return expression.match(text).hasMatch();
}

} // namespace

QUrl MacRelease::origin(const QString &relay)
{
    // A relay of only spaces falls back to the official relay, like an empty one.
    QString text = relay.trimmed();
    if (text.isEmpty())
        text = HostConfiguration::officialRelayURL();
    return HostConfiguration::relayEndpoint(text);
}

MacRelease MacRelease::parse(const QByteArray &data, const QUrl &origin)
{
    const QJsonObject manifest = parseJsonObject(data);
    MacRelease release;
    // Every field is read before any range check, so a missing or wrongly typed field fails
    // decoding first.
    release.versionCode = requiredInteger(manifest, QStringLiteral("versionCode"));
    release.versionName = json::requiredString(manifest, QStringLiteral("versionName"));
    release.size = requiredInteger(manifest, QStringLiteral("size"));
    const QString digest = json::requiredString(manifest, QStringLiteral("sha256"));
    const QString downloadUrl = json::requiredString(manifest, QStringLiteral("downloadUrl"));
    release.minimumSupportedVersionCode =
        optionalInteger(manifest, QStringLiteral("minimumSupportedVersionCode"));

    // The code must fit a signed 32-bit integer.
    if (release.versionCode < 1 || release.versionCode > 2147483647)
        throw AppError(kInvalid);
    // A key that holds null is refused, not read as "no minimum".
    if (manifest.contains(QStringLiteral("minimumSupportedVersionCode")) &&
        !release.minimumSupportedVersionCode)
        throw AppError(kInvalid);
    if (release.minimumSupportedVersionCode && (*release.minimumSupportedVersionCode < 1 ||
                                                *release.minimumSupportedVersionCode > release.versionCode))
        throw AppError(kInvalid);
    if (!matchesWhole(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._+-]{0,63}\\z"), release.versionName))
        throw AppError(kInvalid);
    if (release.size < 1 || release.size > 268435456)
        throw AppError(kInvalid);
    if (!matchesWhole(QStringLiteral("\\A[0-9A-Fa-f]{64}\\z"), digest))
        throw AppError(kInvalid);
    // The download path is fully determined: versionCode 42 with versionName 1.4.0 must read
    // /veltrano/updates/macos/files/42/Veltrano-macos-1.4.0.zip exactly.
    const QString expected = QStringLiteral("/veltrano/updates/macos/files/") +
                             QString::number(release.versionCode) + QStringLiteral("/Veltrano-macos-") +
                             release.versionName + QStringLiteral(".zip");
    if (downloadUrl != expected)
        throw AppError(kInvalid);
    const QUrl relative(downloadUrl, QUrl::StrictMode);
    if (!relative.isValid() || !origin.isValid())
        throw AppError(kInvalid);
    // The path begins with a slash, so resolving keeps the origin's scheme and host and replaces
    // its path.
    release.url = origin.resolved(relative);
    if (!release.url.isValid())
        throw AppError(kInvalid);
    release.sha256 = digest.toLower();
    return release;
}

MacRelease MacRelease::cached(const QByteArray &data, const QString &relay)
{
    return parse(data, origin(relay));
}

std::optional<QByteArray> MacRelease::cacheData() const
{
    // Only the URL's path is written; parse() requires it to match the derived path again and
    // resolves it against whatever origin cached() supplies.
    QJsonObject manifest{
        {QStringLiteral("versionCode"), versionCode},
        {QStringLiteral("versionName"), versionName},
        {QStringLiteral("size"), size},
        {QStringLiteral("sha256"), sha256.toLower()},
        {QStringLiteral("downloadUrl"), url.path(QUrl::FullyEncoded)},
    };
    if (minimumSupportedVersionCode)
        manifest.insert(QStringLiteral("minimumSupportedVersionCode"), *minimumSupportedVersionCode);
    const QByteArray bytes = writeJson(manifest, JsonLayout::compact);
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace veltrano
