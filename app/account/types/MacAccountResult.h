#pragma once

#include "MacAccount.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltrano {

// The reply of every account call except the device list; each caller reads the fields it needs.
struct MacAccountResult {
    std::optional<MacAccount> account;
    std::optional<QString> token;
    std::optional<QString> hostToken;
    std::optional<QString> deviceClaim;
    std::optional<bool> ok;

    bool operator==(const MacAccountResult &) const = default;

    // Throws SystemError (decoding) on a wrong type or an incomplete "account".
    static MacAccountResult decode(const QJsonObject &object);
};

} // namespace veltrano
