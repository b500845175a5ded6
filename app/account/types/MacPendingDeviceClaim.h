#pragma once

#include "MacStoredSession.h"

#include <QJsonObject>
#include <QString>

namespace veltrano {

// A sign-in whose device claim the service has not confirmed yet.
struct MacPendingDeviceClaim {
    MacStoredSession session;
    QString ticket;

    bool operator==(const MacPendingDeviceClaim &) const = default;

    static MacPendingDeviceClaim decode(const QJsonObject &object);
    QJsonObject encode() const;
};

} // namespace veltrano
