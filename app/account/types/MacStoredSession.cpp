/*
 * Reads and writes the session JSON kept in the keychain. Decoding requires "token" and "account",
 * while "logoutPending" may be absent.
 */
#include "MacStoredSession.h"

#include "platform/JsonFields.h"

namespace veltrano {

MacStoredSession MacStoredSession::decode(const QJsonObject &object)
{
    MacStoredSession session;
    session.token = json::requiredString(object, QStringLiteral("token"));
    session.account = MacAccount::decode(json::requiredObject(object, QStringLiteral("account")));
    session.logoutPending = json::optionalBool(object, QStringLiteral("logoutPending"));
    return session;
}

QJsonObject MacStoredSession::encode() const
{
    QJsonObject object{{QStringLiteral("token"), token}, {QStringLiteral("account"), account.encode()}};
    // Writing the key only when set keeps an unset value apart from an explicit false in the
    // stored object.
    if (logoutPending)
        object.insert(QStringLiteral("logoutPending"), *logoutPending);
    return object;
}

} // namespace veltrano
