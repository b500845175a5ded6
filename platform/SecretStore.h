#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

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

// The user's keychain of generic passwords.
class SecretStore {
public:
    virtual ~SecretStore();

    // The item's data, or nothing when no such item is stored; an item found without readable
    // data fails in kSecretResultDomain.
    virtual std::optional<QByteArray> load(const SecretItem &item) = 0;
    // Replaces the item's data, or adds the item when there is none.
    virtual void save(const SecretItem &item, const QByteArray &data) = 0;
    // Removes the item; an item that does not exist is no error.
    virtual void remove(const SecretItem &item) = 0;
};

} // namespace veltrano
