#pragma once

#include "platform/SecretStore.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QPair>

#include <optional>

namespace veltrano::test {

// A keychain in memory that answers at once. refuse(code) makes every call fail with that store
// error code, as a keychain that denies access would.
class InMemorySecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QByteArray>> load(SecretItem item, std::stop_token stop) override;
    QCoro::Task<void> save(SecretItem item, QByteArray data, std::stop_token stop) override;
    QCoro::Task<void> remove(SecretItem item, std::stop_token stop) override;

    // The same, without waiting.
    std::optional<QByteArray> loadNow(const SecretItem &item) const;
    void saveNow(const SecretItem &item, const QByteArray &data);
    void removeNow(const SecretItem &item);
    // While held, a load never answers, as a keychain whose unlock prompt nobody answers; it
    // ends only when stopped. heldLoads() counts the loads waiting.
    void holdLoads(bool hold) { m_holding = hold; }
    int heldLoads() const { return m_heldLoads; }

    void refuse(std::optional<int> code) { m_refusal = code; }
    // Loading an existing item answers something that is no secret data, as a keychain that hands
    // over an item without its secret does.
    void withholdSecrets(bool withhold) { m_withholding = withhold; }
    int itemCount() const { return int(m_items.size()); }
    std::optional<QByteArray> raw(const SecretItem &item) const;

private:
    void checkAccess() const;

    QMap<QPair<QString, QString>, QByteArray> m_items;
    std::optional<int> m_refusal;
    bool m_withholding = false;
    bool m_holding = false;
    int m_heldLoads = 0;
};

} // namespace veltrano::test
