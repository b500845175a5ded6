#include "InMemorySecretStore.h"

#include "platform/Errors.h"

namespace veltrano::test {

void InMemorySecretStore::checkAccess() const
{
    if (m_refusal)
        throw SystemError(kSecretStoreDomain, *m_refusal, QStringLiteral("钥匙串拒绝了访问。"));
}

std::optional<QByteArray> InMemorySecretStore::load(const SecretItem &item)
{
    checkAccess();
    const std::optional<QByteArray> data = raw(item);
    if (data && m_withholding)
        throw SystemError(kSecretResultDomain, 0, QStringLiteral("钥匙串没有交出这一项的密码数据。"));
    return data;
}

void InMemorySecretStore::save(const SecretItem &item, const QByteArray &data)
{
    checkAccess();
    m_items.insert({item.service, item.account}, data);
}

void InMemorySecretStore::remove(const SecretItem &item)
{
    checkAccess();
    m_items.remove({item.service, item.account});
}

std::optional<QByteArray> InMemorySecretStore::raw(const SecretItem &item) const
{
    const auto it = m_items.constFind({item.service, item.account});
    if (it == m_items.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace veltrano::test
