#include "MacAccountController.h"

#include "AccountLogging.h"
#include "DeviceName.h"
#include "MacAccountError.h"

#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

namespace veltrano {

namespace {
const QString kSignInFirst = QStringLiteral("请先登录 Veltrano。");
const QString kIncompleteAccount = QStringLiteral("Veltrano 未返回完整的账号信息。");
const QString kClaimNotice = QStringLiteral("上次登录尚未确认设备绑定，请重试。");
const QString kSignInOriginal = QStringLiteral("请重新登录原账号，以确认设备解绑。");
} // namespace

MacAccountController::MacAccountController(AccountHostBinding &host, SecretStore &store, Clock &clock,
                                           QUrl origin, QString keychainService, HostNameSource hostName,
                                           QObject *parent)
    : QObject(parent), m_host(host), m_clock(clock),
      m_hostName(hostName ? std::move(hostName) : HostNameSource(systemHostName)), m_api(std::move(origin)),
      m_keychain(store, QStringLiteral("session"), keychainService),
      m_claimKeychain(store, QStringLiteral("pending-device-claim"), keychainService), m_changes([this] {
          if (!m_lifetime.stop_requested())
              Q_EMIT changed();
      }),
      m_deviceMonitor(accountLog(), "device monitor")
{
    std::optional<MacStoredSession> session;
    try {
        session = m_keychain.load<MacStoredSession>();
    } catch (const std::exception &error) {
        m_error = describe(error);
        return;
    }
    m_session = session;
    std::optional<MacPendingDeviceClaim> claim;
    try {
        claim = m_claimKeychain.load<MacPendingDeviceClaim>();
    } catch (const std::exception &error) {
        // The session stays loaded but unpublished; restore() publishes it once confirmed.
        m_error = describe(error);
        return;
    }
    m_pendingClaim = claim;
    m_claimPending = claim.has_value();
    if (session)
        m_account = session->account;
    // With a claim or a logout pending the host may not run for any account yet.
    if (!claim && !(session && session->awaitsLogout()))
        m_host.setAccountAccess(session ? std::optional<QString>(session->account.id) : std::nullopt);
}

MacAccountController::~MacAccountController()
{
    // Every task unwinds here, while the members it may touch still exist.
    m_lifetime.request_stop();
    m_deviceMonitor.cancel();
}

bool MacAccountController::logoutPending() const
{
    return m_session && m_session->awaitsLogout();
}

QString MacAccountController::deviceName() const
{
    return veltrano::deviceName(m_hostName());
}

void MacAccountController::clearSignInFeedback()
{
    const auto scope = m_changes.scope();
    publish(m_error, std::optional<QString>());
    publish(m_notice, std::optional<QString>());
    publish(m_invalidSignInCode, false);
}

void MacAccountController::setSession(std::optional<MacStoredSession> session)
{
    // Not published itself, but logoutPending() reads it.
    publish(m_session, std::move(session));
}

void MacAccountController::setPendingClaim(std::optional<MacPendingDeviceClaim> claim)
{
    const auto scope = m_changes.scope();
    const bool pending = claim.has_value();
    m_pendingClaim = std::move(claim);
    publish(m_claimPending, pending);
    updateDeviceMonitor();
}

bool MacAccountController::beginOperation()
{
    if (m_isWorking)
        return false;
    const auto scope = m_changes.scope();
    ++m_devicesRevision;
    publish(m_isWorking, true);
    clearSignInFeedback();
    return true;
}

void MacAccountController::endOperation()
{
    publish(m_isWorking, false);
}

void MacAccountController::checkAlive(const std::stop_token &stop) const
{
    if (stop.stop_requested())
        throw Cancelled();
}

QCoro::Task<void> MacAccountController::restore()
{
    if (logoutPending()) {
        co_await signOut();
        co_return;
    }
    if (m_pendingClaim) {
        publish(m_notice, std::optional<QString>(kClaimNotice));
        co_return;
    }
    if (!m_session)
        co_return;
    if (!beginOperation())
        co_return;
    const std::stop_token stop = m_lifetime.get_token();
    try {
        co_await restoreSession(*m_session, stop);
    } catch (...) {
        handle(std::current_exception(), SessionAuth::carried);
    }
    endOperation();
}

QCoro::Task<void> MacAccountController::restoreSession(MacStoredSession session, std::stop_token stop)
{
    const MacAccountResult reply =
        co_await m_api.request<MacAccountResult>(QStringLiteral("me"), std::nullopt, {}, session.token, stop);
    checkAlive(stop);
    updateAccount(reply, session.token);
    if (m_host.isAccountConnected()) {
        co_await loadDevices(stop);
        checkAlive(stop);
        // The list showed that this Mac was removed; the session ended there.
        if (!m_session)
            co_return;
    }
    if (!m_session)
        throw AppError(kSignInFirst);
    co_await enrollMac(*m_session, stop);
    checkAlive(stop);
    co_await loadDevices(stop);
}

QCoro::Task<void> MacAccountController::retryRegistration()
{
    if (logoutPending()) {
        co_await signOut();
        co_return;
    }
    if (m_host.isAccountConnected())
        co_return;
    if (!beginOperation())
        co_return;
    const std::stop_token stop = m_lifetime.get_token();
    try {
        if (!m_session)
            throw AppError(kSignInFirst);
        co_await enrollMac(*m_session, stop);
        checkAlive(stop);
        co_await loadDevices(stop);
    } catch (...) {
        handle(std::current_exception(), SessionAuth::carried);
    }
    endOperation();
}

void MacAccountController::updateAccount(const MacAccountResult &reply,
                                         const std::optional<QString> &priorToken)
{
    const std::optional<QString> token = reply.token ? reply.token : priorToken;
    if (!reply.account || !token || token->isEmpty())
        throw AppError(kIncompleteAccount);
    installSession(MacStoredSession{*token, *reply.account,
                                    m_session ? m_session->logoutPending : std::optional<bool>()});
}

QCoro::Task<void> MacAccountController::enrollMac(MacStoredSession session, std::stop_token stop)
{
    const DeviceIdentity identity = m_host.accountDeviceIdentity();
    const QString hostToken =
        co_await m_api.registerMac(identity.id, deviceName(), identity.key, session.token, stop);
    checkAlive(stop);
    const auto scope = m_changes.scope();
    // The host accepts an activation only for the account it was last given.
    m_host.setAccountAccess(session.account.id);
    m_host.activateAccountDevice(session.account.id, identity.id, hostToken);
}

void MacAccountController::installSession(const MacStoredSession &session)
{
    const auto scope = m_changes.scope();
    if (m_session == session) {
        // Nothing to store or hand over; but a session loaded without being shown (the claim
        // item failed to load at start) must be shown before the host runs for it.
        publish(m_account, std::optional<MacAccount>(session.account));
        return;
    }
    m_keychain.save(session);
    if (!m_session || m_session->account.id != session.account.id) {
        publish(m_devices, std::optional<MacAccountDevices>());
        publish(m_deviceRefreshError, std::optional<QString>());
    }
    setSession(session);
    publish(m_account, std::optional<MacAccount>(session.account));
    m_host.setAccountAccess(session.account.id);
    updateDeviceMonitor();
}

void MacAccountController::endLocalSession()
{
    const auto scope = m_changes.scope();
    m_host.clearAccountDevice();
    m_keychain.remove();
    setSession(std::nullopt);
    updateDeviceMonitor();
    publish(m_account, std::optional<MacAccount>());
    publish(m_logoutNeedsSignIn, false);
    publish(m_devices, std::optional<MacAccountDevices>());
    publish(m_deviceRefreshError, std::optional<QString>());
    m_host.setAccountAccess(std::nullopt);
}

void MacAccountController::handle(std::exception_ptr error, SessionAuth auth)
{
    if (isCancellation(error))
        return;
    const auto scope = m_changes.scope();
    try {
        std::rethrow_exception(error);
    } catch (const MacAccountError &failure) {
        const bool invalidToken =
            failure.status() == 401 && (failure.code() == QStringLiteral("unauthorized") ||
                                        failure.code() == QStringLiteral("device_401"));
        // A request without the session's token says nothing about that token.
        if (invalidToken && auth == SessionAuth::carried && m_session && m_session->awaitsLogout()) {
            // This Mac stays bound until the service confirms the logout: keep it pending and ask
            // for the sign-in that can confirm it.
            publish(m_logoutNeedsSignIn, true);
            publish(m_error, std::optional<QString>(kSignInOriginal));
            return;
        }
        if (invalidToken && auth == SessionAuth::carried && m_session) {
            try {
                endLocalSession();
            } catch (const std::exception &endFailure) {
                publish(m_error, std::optional<QString>(describe(endFailure)));
                return;
            }
        }
    } catch (...) {
    }
    publish(m_error, std::optional<QString>(describe(error)));
}

} // namespace veltrano
