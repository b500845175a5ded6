#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace veltrano {

// One generic-password item, addressed by its service and account names and nothing else.
struct SecretItem {
    QString service;
    QString account;
    bool operator==(const SecretItem &) const = default;
};

// Failures are thrown as SystemError in this domain, with the store's own error code; neither the
// secret nor anything derived from it ever appears in the error.
inline const QString kSecretStoreDomain = QStringLiteral("secret-store");
// The store found the item, but what it answered holds no secret data to read.
inline const QString kSecretResultDomain = QStringLiteral("secret-store-result");

// The user's keychain of generic passwords. Every call may wait for the user to unlock the
// keychain, so each one is awaited; a stop ends the wait at once with Cancelled.
class SecretStore {
public:
    virtual ~SecretStore();

    // The item's data, or nothing when no such item is stored; an item found without readable
    // data fails in kSecretResultDomain.
    virtual QCoro::Task<std::optional<QByteArray>> load(SecretItem item, std::stop_token stop) = 0;
    // Replaces the item's data, or adds the item when there is none.
    virtual QCoro::Task<void> save(SecretItem item, QByteArray data, std::stop_token stop) = 0;
    // Removes the item; an item that does not exist is no error.
    virtual QCoro::Task<void> remove(SecretItem item, std::stop_token stop) = 0;
};

} // namespace veltrano
