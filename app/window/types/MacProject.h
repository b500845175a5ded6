#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace veltrano {

// One project folder as the host service's project command reports it.
struct MacProject {
    QString id;
    QString name;
    QString path;
    bool available = false;

    bool operator==(const MacProject &) const = default;

    // All four keys required; throws SystemError (decoding).
    static MacProject decode(const QJsonObject &object);
    // The command's reply {"projects": [...]}, in its order; throws SystemError (decoding).
    static QList<MacProject> decodeList(const QByteArray &reply);
};

} // namespace veltrano
