// Account editing: contacts and the password, each installed from the service's reply.
#include "MacAccountController.h"

#include "shared/AppError.h"

namespace veltrano {

namespace {
const QString kSignInFirst = QStringLiteral("请先登录 Veltrano。");
} // namespace

// The stop token comes from m_lifetime, so each awaited step can be abandoned along with the
// controller. C++ forbids co_await inside a catch handler, so a failure is only stored there and
// passed to handle afterwards. No exception escapes the try, so endOperation always runs once
// beginOperation has succeeded.
QCoro::Task<bool> MacAccountController::saveContact(MacContact contact, QString value, QString code)
{
    if (!beginOperation())
        co_return false;
    const std::stop_token stop = m_lifetime.get_token();
    bool saved = false;
    std::exception_ptr failure;
    try {
        // Built apart: GCC 12 miscompiles a braced list inside a co_await expression.
        MacAccountAPI::Fields body;
        body.insert(QStringLiteral("kind"), toString(contact));
        body.insert(QStringLiteral("value"), value.trimmed());
        body.insert(QStringLiteral("code"), code.trimmed());
        co_await edit(QStringLiteral("link"), std::move(body), stop);
        // Set only after edit returns, so a failure in the request or in updateAccount makes the
        // caller see false.
        saved = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await handle(failure, SessionAuth::carried);
    endOperation();
    co_return saved;
}

QCoro::Task<void> MacAccountController::removeContact(MacContact contact)
{
    if (!beginOperation())
        co_return;
    const std::stop_token stop = m_lifetime.get_token();
    std::exception_ptr failure;
    try {
        MacAccountAPI::Fields body;
        body.insert(QStringLiteral("kind"), toString(contact));
        co_await edit(QStringLiteral("unlink"), std::move(body), stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await handle(failure, SessionAuth::carried);
    endOperation();
}

QCoro::Task<bool> MacAccountController::savePassword(QString password, std::optional<QString> currentPassword)
{
    if (!beginOperation())
        co_return false;
    const std::stop_token stop = m_lifetime.get_token();
    bool saved = false;
    std::exception_ptr failure;
    try {
        // Passwords go exactly as typed.
        MacAccountAPI::Fields body;
        body.insert(QStringLiteral("password"), password);
        // An absent current password is passed as an absent field, not as an empty string.
        body.insert(QStringLiteral("currentPassword"), currentPassword);
        co_await edit(QStringLiteral("password"), std::move(body), stop);
        saved = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await handle(failure, SessionAuth::carried);
    endOperation();
    co_return saved;
}

// Throws kSignInFirst before any request when there is no session.
QCoro::Task<void> MacAccountController::edit(QString path, MacAccountAPI::Fields body, std::stop_token stop)
{
    if (!m_session)
        throw AppError(kSignInFirst);
    // The token is kept in a local so the request and updateAccount use the same token, even if
    // m_session changes during the await.
    const QString token = m_session->token;
    const MacAccountResult reply = co_await m_api.request<MacAccountResult>(path, body, {}, token, stop);
    // Runs before the reply is installed, so a reply that arrives after the stop has been checked
    // first.
    checkAlive(stop);
    co_await updateAccount(reply, token, stop);
}

} // namespace veltrano
