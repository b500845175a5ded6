#pragma once

#include "app/updates/types/MacRelease.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltrano::test {

// A release as the update manifest on `relay` describes it: version "1.<code>", its package under
// the relay's update path.
inline MacRelease manifestRelease(qint64 code, const QString &relay, qint64 size = 52428800,
                                  std::optional<qint64> minimum = std::nullopt,
                                  const QString &digest = QString(64, QLatin1Char('a')))
{
    QJsonObject manifest{
        {QStringLiteral("versionCode"), code},
        {QStringLiteral("versionName"), QStringLiteral("1.%1").arg(code)},
        {QStringLiteral("size"), size},
        {QStringLiteral("sha256"), digest},
        {QStringLiteral("downloadUrl"),
         QStringLiteral("/veltrano/updates/macos/files/%1/Veltrano-macos-1.%1.zip").arg(code)},
    };
    if (minimum)
        manifest.insert(QStringLiteral("minimumSupportedVersionCode"), *minimum);
    return MacRelease::cached(QJsonDocument(manifest).toJson(), relay);
}

} // namespace veltrano::test
