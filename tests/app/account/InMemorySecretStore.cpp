/*
 * An in-memory SecretStore for tests. Each coroutine method hands off to loadNow, saveNow or
 * removeNow. Those check the refusal first and then read or change a map keyed by service and
 * account. Only load can wait: while holding is on, it suspends until its stop token fires.
 */
#include "InMemorySecretStore.h"

#include "platform/Clock.h"
#include "platform/Errors.h"

#include <QScopeGuard>

namespace veltrano::test {

void InMemorySecretStore::checkAccess() const
{
    if (m_refusal)
        throw SystemError(kSecretStoreDomain, *m_refusal, QStringLiteral("钥匙串拒绝了访问。"));
}

QCoro::Task<std::optional<QByteArray>> InMemorySecretStore::load(SecretItem item, std::stop_token stop)
{
    if (m_holding) {
        ++m_heldLoads;
        // The guard decrements the count however the coroutine leaves this block, so heldLoads()
        // falls back once a stopped load ends.
        const auto done = qScopeGuard([this] { --m_heldLoads; });
        Suspension never(stop);
        co_await never.wait();
    }
    co_return loadNow(item);
}

QCoro::Task<void> InMemorySecretStore::save(SecretItem item, QByteArray data, std::stop_token)
{
    saveNow(item, data);
    co_return;
}

QCoro::Task<void> InMemorySecretStore::remove(SecretItem item, std::stop_token)
{
    removeNow(item);
    co_return;
}

std::optional<QByteArray> InMemorySecretStore::loadNow(const SecretItem &item) const
{
    checkAccess();
    const std::optional<QByteArray> data = raw(item);
    // Withholding fails only for items that exist; a missing item still answers nullopt.
    if (data && m_withholding)
        throw SystemError(kSecretResultDomain, 0, QStringLiteral("钥匙串没有交出这一项的密码数据。"));
    return data;
}

void InMemorySecretStore::saveNow(const SecretItem &item, const QByteArray &data)
{
    checkAccess();
    m_items.insert({item.service, item.account}, data);
}

void InMemorySecretStore::removeNow(const SecretItem &item)
{
    checkAccess();
    m_items.remove({item.service, item.account});
}

// Reads the map directly, skipping both the refusal and the withholding checks, so tests can
// inspect what was stored.
std::optional<QByteArray> InMemorySecretStore::raw(const SecretItem &item) const
{
    const auto it = m_items.constFind({item.service, item.account});
    if (it == m_items.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace veltrano::test
