// Code requests, sign-in by code, password or reset, and this Mac's device claim.
#include "MacAccountController.h"

#include "MacAccountError.h"

#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

namespace veltrano {

namespace {
const QString kSignInFirst = QStringLiteral("请先登录 Veltrano。");
const QString kIncompleteAccount = QStringLiteral("Veltrano 未返回完整的账号信息。");
const QString kVerifyOriginal = QStringLiteral("请使用验证码或现有密码验证原账号。");
const QString kSignInOriginal = QStringLiteral("请重新登录原账号，以确认设备解绑。");
const QString kServiceTooOld = QStringLiteral("账号服务需要更新后才能登记此设备。");

// An absent code stays absent rather than becoming an empty string.
std::optional<QString> trimmed(const std::optional<QString> &text)
{
    return text ? std::optional<QString>(text->trimmed()) : std::nullopt;
}

// A refusal of the ticket itself; time-outs, throttling and server faults leave it usable.
bool dropsClaim(const MacAccountError &failure)
{
    // Examples: 400, 403 and 404 drop the claim. 408 and 429 keep it. So do 302 and 500, because
    // they fall outside 400-499.
    return failure.status() >= 400 && failure.status() <= 499 && failure.status() != 408 &&
           failure.status() != 429;
}
} // namespace

// Only sent() gives true, so a throttled request with a retry delay is also reported as false.
QCoro::Task<bool> MacAccountController::requestCode(MacContact contact, QString value, QString purpose)
{
    const MacCodeRequestResult result =
        co_await codeRequestResult(contact, std::move(value), std::move(purpose));
    co_return result == MacCodeRequestResult::sent();
}

QCoro::Task<MacCodeRequestResult> MacAccountController::codeRequestResult(MacContact contact, QString value,
                                                                          QString purpose)
{
    // Starts as failed, so an early refusal or any error other than a throttled 429 returns
    // failed.
    MacCodeRequestResult result = MacCodeRequestResult::failed();
    if (!beginOperation())
        co_return result;
    const std::stop_token stop = m_lifetime.get_token();
    std::optional<QString> token;
    std::exception_ptr handled;
    try {
        // While a logout is pending, a password reset is refused before any request is sent.
        if (purpose == QStringLiteral("reset") && logoutPending())
            throw AppError(kVerifyOriginal);
        // Only a "link" code carries the session token; every other purpose is sent with no token.
        if (purpose == QStringLiteral("link")) {
            if (!m_session)
                throw AppError(kSignInFirst);
            token = m_session->token;
        }
        const MacAccountAPI::Fields body{{QStringLiteral("kind"), toString(contact)},
                                         {QStringLiteral("value"), value.trimmed()},
                                         {QStringLiteral("purpose"), purpose}};
        co_await m_api.request<MacAccountResult>(QStringLiteral("code"), body, {}, token, stop);
        checkAlive(stop);
        result = MacCodeRequestResult::sent();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
            // The exception is rethrown inside a nested try so its type can be tested. For
            // example, a 429 with retryAfter 30 becomes retryAfter(30), while a 429 with no delay
            // or a delay of 0 stays failed. Every error, throttled or not, still goes on to
            // handle.
            throw;
        } catch (const MacAccountError &refusal) {
            if (refusal.status() == 429 && refusal.retryAfter().value_or(0) > 0)
                result = MacCodeRequestResult::retryAfter(*refusal.retryAfter());
        } catch (...) {
        }
        handled = failure;
    }
    if (handled)
        co_await handle(handled, token ? SessionAuth::carried : SessionAuth::notCarried);
    endOperation();
    co_return result;
}

QCoro::Task<bool> MacAccountController::signIn(MacContact contact, QString value, std::optional<QString> code,
                                               std::optional<QString> password, bool reset)
{
    if (!beginOperation())
        co_return false;
    const std::stop_token stop = m_lifetime.get_token();
    bool signedIn = false;
    try {
        if (reset && logoutPending())
            throw AppError(kVerifyOriginal);
        const MacAccountResult reply = co_await signInRequest(contact, std::move(value), std::move(code),
                                                              std::move(password), reset, stop);
        checkAlive(stop);
        co_await finishSignIn(reply, stop);
        checkAlive(stop);
        signedIn = true;
    } catch (...) {
        // Reported here, never through handle: a sign-in's 401 says nothing about the stored session.
        const std::exception_ptr failure = std::current_exception();
        // A cancellation is dropped silently. Every other failure is published to m_error as its
        // description.
        if (!isCancellation(failure))
            m_changes.publish(m_error, std::optional<QString>(describe(failure)));
    }
    endOperation();
    co_return signedIn;
}

QCoro::Task<MacAccountResult> MacAccountController::signInRequest(MacContact contact, QString value,
                                                                  std::optional<QString> code,
                                                                  std::optional<QString> password, bool reset,
                                                                  std::stop_token stop)
{
    const MacAccountAPI::Fields body{{QStringLiteral("kind"), toString(contact)},
                                     {QStringLiteral("value"), value.trimmed()},
                                     {QStringLiteral("code"), trimmed(code)},
                                     {QStringLiteral("password"), password}};
    // reset takes precedence over password. For example, reset false with a password gives
    // "password/login", and reset false with no password gives "verify".
    const QString path = reset      ? QStringLiteral("password/reset")
                         : password ? QStringLiteral("password/login")
                                    : QStringLiteral("verify");
    MacAccountAPI::Flags flags;
    // existingOnly is only sent on the "verify" path, and only while a logout is pending.
    if (path == QStringLiteral("verify") && logoutPending())
        flags.insert(QStringLiteral("existingOnly"), true);
    try {
        co_return co_await m_api.request<MacAccountResult>(path, body, flags, std::nullopt, stop);
    } catch (const MacAccountError &failure) {
        // m_invalidSignInCode is only raised when a code was actually sent. The error is then
        // rethrown unchanged.
        if (failure.code() == QStringLiteral("invalid_code") && code)
            m_changes.publish(m_invalidSignInCode, true);
        throw;
    }
}

QCoro::Task<void> MacAccountController::finishSignIn(MacAccountResult reply, std::stop_token stop)
{
    // The reply must include both the account and a non-empty token, or nothing is stored.
    if (!reply.account || !reply.token || reply.token->isEmpty())
        throw AppError(kIncompleteAccount);
    const MacStoredSession session{*reply.token, *reply.account, std::nullopt};
    if (logoutPending()) {
        // This sign-in only confirms the pending logout, and only for the same account.
        if (session.account.id != m_session->account.id)
            throw AppError(kSignInOriginal);
        // When a logout is pending, no device claim is made: the new session is only used to
        // confirm the logout.
        co_await confirmLogout(session, stop);
        co_return;
    }
    // A device claim is required only on the normal sign-in path. The pending-logout path has
    // already returned above.
    if (!reply.deviceClaim || reply.deviceClaim->isEmpty())
        throw AppError(kServiceTooOld);
    const MacPendingDeviceClaim claim{session, *reply.deviceClaim};
    // Stored before the network call, so that an interrupted claim can be retried after a restart.
    co_await m_claimKeychain.save(claim, stop);
    checkAlive(stop);
    // The in-memory pending claim is set only after the keychain save succeeded, so memory never
    // holds a claim the keychain lacks.
    setPendingClaim(claim);
    co_await activateClaim(claim, stop);
    checkAlive(stop);
    co_await loadDevices(stop);
}

QCoro::Task<void> MacAccountController::activateClaim(MacPendingDeviceClaim claim, std::stop_token stop)
{
    const DeviceIdentity identity = m_host.accountDeviceIdentity();
    QString hostToken;
    std::exception_ptr refused;
    try {
        hostToken = co_await m_api.claimMac(identity.id, deviceName(), identity.key, claim.ticket,
                                            claim.session.token, stop);
    } catch (const MacAccountError &failure) {
        // Time-outs, throttling and server faults propagate with the claim still pending, so
        // retryDeviceClaim can use it again. Only a refused ticket is stored, because co_await
        // cannot run inside the handler.
        if (!dropsClaim(failure))
            throw;
        refused = std::current_exception();
    }
    if (refused) {
        // The claim is cleared before the refusal is rethrown, so a refused ticket is never
        // retried.
        co_await clearPendingClaim(stop);
        std::rethrow_exception(refused);
    }
    checkAlive(stop);
    // The session is installed only after the service has accepted the claim and returned a host
    // token.
    co_await installSession(claim.session, stop);
    checkAlive(stop);
    {
        const auto scope = m_changes.scope();
        // Both host calls run inside one m_changes scope, with account access set before the
        // device is activated.
        m_host.setAccountAccess(claim.session.account.id);
        // A refusal here keeps the claim, so that a retry claims again with the same ticket.
        m_host.activateAccountDevice(claim.session.account.id, identity.id, hostToken);
    }
    // The claim is cleared only after host activation returned, so an exception from the host
    // leaves it pending.
    co_await clearPendingClaim(stop);
    checkAlive(stop);
    const auto scope = m_changes.scope();
    // The confirmed-claim counter is incremented by one for each claim that completes.
    m_changes.publish(m_confirmedDeviceClaims, m_confirmedDeviceClaims + 1);
    updateDeviceMonitor();
}

QCoro::Task<void> MacAccountController::retryDeviceClaim()
{
    // Returns before beginOperation when no claim is pending, so no operation is started.
    if (!m_pendingClaim)
        co_return;
    if (!beginOperation())
        co_return;
    const std::stop_token stop = m_lifetime.get_token();
    try {
        co_await activateClaim(*m_pendingClaim, stop);
        checkAlive(stop);
        co_await loadDevices(stop);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!isCancellation(failure))
            m_changes.publish(m_error, std::optional<QString>(describe(failure)));
    }
    endOperation();
}

// The keychain item is removed first. If the removal fails, the in-memory claim stays set,
// matching the stored item.
QCoro::Task<void> MacAccountController::clearPendingClaim(std::stop_token stop)
{
    co_await m_claimKeychain.remove(stop);
    checkAlive(stop);
    setPendingClaim(std::nullopt);
}

} // namespace veltrano
