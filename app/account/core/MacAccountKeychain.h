#pragma once

#include "platform/Errors.h"
#include "platform/JsonWriter.h"
#include "platform/SecretStore.h"
#include "shared/AppError.h"
#include "shared/HostConfiguration.h"

#include <QString>

#include <optional>

namespace veltrano {

// One keychain item of the account: its service is the account origin's keychain service, its
// account name the store's entry, its data the record as compact JSON.
class MacAccountKeychain {
public:
    MacAccountKeychain(SecretStore &store, QString entry,
                       QString service = HostConfiguration::accountKeychainService())
        : m_store(&store), m_item{std::move(service), std::move(entry)}
    {
    }

    const QString &entry() const { return m_item.account; }
    const SecretItem &item() const { return m_item; }

    // Replaces the item's data with the record, adding the item when there is none.
    template <typename T> void save(const T &value) const
    {
        const QByteArray data = writeJson(value.encode(), JsonLayout::compact);
        guarded([&] { m_store->save(m_item, data); });
    }

    // The stored record, or nothing when no item exists. A record that no longer decodes throws
    // the decoding error.
    template <typename T> std::optional<T> load() const
    {
        std::optional<QByteArray> data;
        guarded([&] { data = m_store->load(m_item); });
        if (!data)
            return std::nullopt;
        return T::decode(parseJsonObject(*data));
    }

    // Removes the item; a missing item is no error.
    void remove() const;

    // Status 0 is success; any other throws the keychain sentence with that status.
    static void check(int status);
    static QString failureText(int status);
    // An item whose result is no secret data.
    static QString unreadableText();

private:
    // Turns a keychain failure into its sentence.
    template <typename Call> static void guarded(Call &&call)
    {
        try {
            call();
        } catch (const SystemError &error) {
            if (error.domain() == kSecretResultDomain)
                throw AppError(unreadableText());
            if (error.domain() != kSecretStoreDomain)
                throw;
            // Even a code of 0 is a failure here; it must never read as success.
            throw AppError(failureText(error.code()));
        }
    }

    SecretStore *m_store;
    SecretItem m_item;
};

} // namespace veltrano
