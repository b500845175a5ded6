/*
 * Decodes the reply of an account call into optional fields, so one type serves replies that carry
 * different subsets of keys.
 */
#include "MacAccountResult.h"

#include "platform/JsonFields.h"

namespace veltrano {

MacAccountResult MacAccountResult::decode(const QJsonObject &object)
{
    MacAccountResult result;
    // "account" is decoded only when the key is there; a present but incomplete object still makes
    // MacAccount::decode throw.
    if (const auto account = json::optionalObject(object, QStringLiteral("account")))
        result.account = MacAccount::decode(*account);
    result.token = json::optionalString(object, QStringLiteral("token"));
    result.hostToken = json::optionalString(object, QStringLiteral("hostToken"));
    result.deviceClaim = json::optionalString(object, QStringLiteral("deviceClaim"));
    result.ok = json::optionalBool(object, QStringLiteral("ok"));
    return result;
}

} // namespace veltrano
