#include "MacAccountKeychain.h"

namespace veltrano {

QCoro::Task<void> MacAccountKeychain::remove(std::stop_token stop) const
{
    co_await guarded(m_store->remove(m_item, std::move(stop)));
}

AppError MacAccountKeychain::sentence(const SystemError &error)
{
    if (error.domain() == kSecretResultDomain)
        return AppError(unreadableText());
    // Even a code of 0 is a failure here; it must never read as success.
    return AppError(failureText(error.code()));
}

void MacAccountKeychain::check(int status)
{
    if (status != 0)
        throw AppError(failureText(status));
}

QString MacAccountKeychain::failureText(int status)
{
    return QStringLiteral("无法访问钥匙串中的 Veltrano 登录信息（%1）。").arg(status);
}

QString MacAccountKeychain::unreadableText()
{
    return QStringLiteral("无法读取钥匙串中的 Veltrano 登录信息。");
}

} // namespace veltrano
