#include "MacAccountKeychain.h"

namespace veltrano {

void MacAccountKeychain::remove() const
{
    guarded([&] { m_store->remove(m_item); });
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
