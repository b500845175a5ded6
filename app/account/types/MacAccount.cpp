/*
 * Converts the account between its service JSON and this struct, which the keychain also stores.
 * encode writes only the contacts that are present, so decode reads them back as absent. A round
 * trip therefore reproduces the same account.
 */
#include "MacAccount.h"

#include "platform/JsonFields.h"

namespace veltrano {

QString MacAccount::displayName() const
{
    // An e-mail that is present but empty is still returned ahead of the phone number.
    if (email)
        return *email;
    if (phone)
        return *phone;
    return QStringLiteral("Veltrano 账号");
}

MacAccount MacAccount::decode(const QJsonObject &object)
{
    MacAccount account;
    account.id = json::requiredString(object, QStringLiteral("id"));
    account.email = json::optionalString(object, QStringLiteral("email"));
    account.phone = json::optionalString(object, QStringLiteral("phone"));
    account.hasPassword = json::requiredBool(object, QStringLiteral("hasPassword"));
    return account;
}

QJsonObject MacAccount::encode() const
{
    // "id" and "hasPassword" are always written because decode requires them both.
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("hasPassword"), hasPassword}};
    if (email)
        object.insert(QStringLiteral("email"), *email);
    if (phone)
        object.insert(QStringLiteral("phone"), *phone);
    return object;
}

} // namespace veltrano
