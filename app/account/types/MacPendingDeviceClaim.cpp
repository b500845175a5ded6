/*
 * Converts a pending claim to and from JSON, nesting the session's own encoding under "session"
 * beside the "ticket" text. Decoding needs both keys.
 */
#include "MacPendingDeviceClaim.h"

#include "platform/JsonFields.h"

namespace veltrano {

MacPendingDeviceClaim MacPendingDeviceClaim::decode(const QJsonObject &object)
{
    MacPendingDeviceClaim claim;
    claim.session = MacStoredSession::decode(json::requiredObject(object, QStringLiteral("session")));
    claim.ticket = json::requiredString(object, QStringLiteral("ticket"));
    return claim;
}

QJsonObject MacPendingDeviceClaim::encode() const
{
    return QJsonObject{{QStringLiteral("session"), session.encode()}, {QStringLiteral("ticket"), ticket}};
}

} // namespace veltrano
