#pragma once

#include "MacAccount.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltrano {

// The signed-in session kept in the keychain.
struct MacStoredSession {
    QString token;
    MacAccount account;
    // True while a sign-out of this Mac waits for the service's confirmation.
    std::optional<bool> logoutPending;

    bool operator==(const MacStoredSession &) const = default;

    bool awaitsLogout() const { return logoutPending.value_or(false); }

    static MacStoredSession decode(const QJsonObject &object);
    // "logoutPending" is written only when present.
    QJsonObject encode() const;
};

} // namespace veltrano
