/*
 * Builds the error for a failed account-service reply and fixes its shown sentence once, at
 * construction. The status, code, service message and retry delay are kept alongside it, and
 * callers read them back. For example, signing in tests the code, and a code request tests the
 * status and the retry delay.
 */
#include "MacAccountError.h"

namespace veltrano {

MacAccountError::MacAccountError(int status, std::optional<QString> code, std::optional<QString> message,
                                 std::optional<int> retryAfter)
    : AppError(description(status, code, message)), m_status(status), m_code(std::move(code)),
      m_serviceMessage(std::move(message)), m_retryAfter(retryAfter)
{
}

QString MacAccountError::description(int status, const std::optional<QString> &code,
                                     const std::optional<QString> &message)
{
    // Precedence runs code, then service message, then status. For example, "invalid_code" with
    // message "x" gives the fixed code sentence. No code with "Busy" gives "Busy". No code with an
    // empty message and status 404 gives the 404 sentence, and status 500 gives the generic
    // sentence ending in (500).
    if (code == QLatin1String("unauthorized"))
        return QStringLiteral("Veltrano 登录已失效，请重新登录。");
    if (code == QLatin1String("invalid_code"))
        return QStringLiteral("验证码不正确或已过期。");
    if (code == QLatin1String("invalid_credentials"))
        return QStringLiteral("账号或密码不正确。");
    if (message && !message->isEmpty())
        return *message;
    switch (status) {
    case 401: return QStringLiteral("Veltrano 登录已失效，请重新登录。");
    case 403: return QStringLiteral("此账号没有权限完成该操作。");
    case 404: return QStringLiteral("找不到此请求。请重新发起操作。");
    case 410: return QStringLiteral("请求已过期，请重新发起。");
    case 429: return QStringLiteral("操作过于频繁，请稍后再试。");
    default: return QStringLiteral("Veltrano 账号服务暂时无法完成操作（%1）。").arg(status);
    }
}

} // namespace veltrano
