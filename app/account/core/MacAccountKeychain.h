#pragma once

#include "platform/Errors.h"
#include "platform/JsonWriter.h"
#include "platform/SecretStore.h"
#include "shared/AppError.h"
#include "shared/HostConfiguration.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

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
    template <typename T> QCoro::Task<void> save(T value, std::stop_token stop) const
    {
        const QByteArray data = writeJson(value.encode(), JsonLayout::compact);
        co_await guarded(m_store->save(m_item, data, std::move(stop)));
    }

    // The stored record, or nothing when no item exists. A record that no longer decodes throws
    // the decoding error.
    template <typename T> QCoro::Task<std::optional<T>> load(std::stop_token stop) const
    {
        const std::optional<QByteArray> data = co_await guarded(m_store->load(m_item, std::move(stop)));
        if (!data)
            co_return std::nullopt;
        co_return T::decode(parseJsonObject(*data));
    }

    // Removes the item; a missing item is no error.
    QCoro::Task<void> remove(std::stop_token stop) const;

    // Status 0 is success; any other throws the keychain sentence with that status.
    static void check(int status);
    static QString failureText(int status);
    // An item whose result is no secret data.
    static QString unreadableText();

private:
    // Turns a keychain failure into its sentence.
    template <typename T> static QCoro::Task<T> guarded(QCoro::Task<T> call)
    {
        try {
            co_return co_await std::move(call);
        } catch (const SystemError &error) {
            if (error.domain() != kSecretResultDomain && error.domain() != kSecretStoreDomain)
                throw;
            throw sentence(error);
        }
    }
    static AppError sentence(const SystemError &error);

    SecretStore *m_store;
    SecretItem m_item;
};

} // namespace veltrano
