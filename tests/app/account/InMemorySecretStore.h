#pragma once

#include "platform/SecretStore.h"

#include <QMap>
#include <QPair>

#include <optional>

namespace veltrano::test {

// A keychain in memory. refuse(code) makes every call fail with that store error code, as a
// keychain that denies access would.
class InMemorySecretStore final : public SecretStore {
public:
    std::optional<QByteArray> load(const SecretItem &item) override;
    void save(const SecretItem &item, const QByteArray &data) override;
    void remove(const SecretItem &item) override;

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
};

} // namespace veltrano::test
