/*
 * Keeps the account session and the pending device claim, and runs the session operations. The
 * constructor starts a task that reads both keychain items and keeps the controller working until
 * they are read; it then wakes waiters and runs deferred actions. Restore and re-registration wait
 * for that load and take the single operation slot with beginOperation/endOperation. They call the
 * service through m_api and pass any failure to handle(). An accepted reply goes through
 * installSession, which stores it before publishing the account and giving the host access. Once
 * m_lifetime is stopped, each checkAlive throws Cancelled, so running work unwinds at its next
 * wait.
 */
#include "MacAccountController.h"

#include "AccountLogging.h"
#include "DeviceName.h"
#include "MacAccountError.h"

#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

#include <QScopeGuard>

#include <utility>

namespace veltrano {

namespace {
const QString kSignInFirst = QStringLiteral("请先登录 Veltrano。");
const QString kIncompleteAccount = QStringLiteral("Veltrano 未返回完整的账号信息。");
const QString kClaimNotice = QStringLiteral("上次登录尚未确认设备绑定，请重试。");
const QString kSignInOriginal = QStringLiteral("请重新登录原账号，以确认设备解绑。");
} // namespace

// An empty host-name source falls back to systemHostName. The two keychain members share the
// service name and differ only by item name, so the session and the pending claim are stored as
// separate items.
MacAccountController::MacAccountController(AccountHostBinding &host, SecretStore &store, Clock &clock,
                                           QUrl origin, QString keychainService, HostNameSource hostName,
                                           QObject *parent)
    : QObject(parent), m_host(host), m_clock(clock),
      m_hostName(hostName ? std::move(hostName) : HostNameSource(systemHostName)), m_api(std::move(origin)),
      m_keychain(store, QStringLiteral("session"), keychainService),
      m_claimKeychain(store, QStringLiteral("pending-device-claim"), keychainService), m_changes([this] {
          // Once destruction has begun, publishes made by unwinding tasks emit no changed().
          if (!m_lifetime.stop_requested())
              Q_EMIT changed();
      }),
      m_deviceMonitor(accountLog(), "device monitor"), m_start(accountLog(), "keychain load")
{
    // While this task runs, m_isLoading stays true: whenLoaded queues its actions and stored()
    // suspends its callers.
    m_start.start([this](std::stop_token stop) { return loadStored(stop); });
}

MacAccountController::~MacAccountController()
{
    // Every task unwinds here, while the members it may touch still exist.
    m_lifetime.request_stop();
    // These task handles are cancelled as well because the start and monitor tasks wait on their
    // handles' own stop tokens, not on m_lifetime's.
    m_start.cancel();
    m_deviceMonitor.cancel();
}

QCoro::Task<void> MacAccountController::loadStored(std::stop_token stop)
{
    // Working until the session is known: no operation starts on a session not read yet, and
    // the sign-in screen does not offer itself to an account that is about to appear.
    m_changes.publish(m_isWorking, true);
    // The description is kept here and published after the catch, once loading has been marked
    // finished.
    std::optional<QString> failure;
    try {
        co_await loadItems(stop);
    } catch (const Cancelled &) {
        // Cancellation leaves the controller still loading: waiters are not woken and queued
        // actions never run.
        throw;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    {
        // Loading ends, the error is set or cleared, and working drops as one step.
        const auto scope = m_changes.scope();
        m_isLoading = false;
        m_changes.publish(m_error, std::move(failure));
        m_changes.publish(m_isWorking, false);
        // The application may have become active meanwhile.
        updateDeviceMonitor();
    }
    // The list is swapped out before waking, so a waiter's scope guard erases from the new empty
    // list rather than from the one being walked.
    for (Suspension *waiting : std::exchange(m_loadWaiters, {}))
        waiting->wake();
    // Actions run after m_isLoading is false, so an action that calls whenLoaded runs its own
    // action at once.
    for (const std::function<void()> &action : std::exchange(m_loadedActions, {}))
        action();
}

void MacAccountController::whenLoaded(std::function<void()> action)
{
    // Queued actions run in the order they were given.
    if (m_isLoading)
        m_loadedActions.push_back(std::move(action));
    else
        action();
}

QCoro::Task<void> MacAccountController::loadItems(std::stop_token stop)
{
    // If this read throws, neither the session nor the claim is kept and the host's access is left
    // as it was.
    const std::optional<MacStoredSession> session = co_await m_keychain.load<MacStoredSession>(stop);
    checkAlive(stop);
    // Without the claim item the session stays loaded but unpublished; restore() publishes it
    // once confirmed.
    m_session = session;
    const std::optional<MacPendingDeviceClaim> claim =
        co_await m_claimKeychain.load<MacPendingDeviceClaim>(stop);
    checkAlive(stop);
    const auto scope = m_changes.scope();
    // m_pendingClaim itself is not published; only whether one exists is.
    m_pendingClaim = claim;
    m_changes.publish(m_claimPending, claim.has_value());
    if (session)
        m_changes.publish(m_account, std::optional<MacAccount>(session->account));
    // With a claim or a logout pending the host may not run for any account yet.
    if (!claim && !(session && session->awaitsLogout()))
        m_host.setAccountAccess(session ? std::optional<QString>(session->account.id) : std::nullopt);
}

QCoro::Task<void> MacAccountController::stored(std::stop_token stop)
{
    // A woken waiter checks the flag again rather than assuming the load is done.
    while (m_isLoading) {
        Suspension waiting(stop);
        m_loadWaiters.push_back(&waiting);
        // Each Suspension is registered by address, and the guard removes it on any exit,
        // including cancellation through `stop`.
        const auto leave = qScopeGuard([&] { std::erase(m_loadWaiters, &waiting); });
        co_await waiting.wait();
    }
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
    // The three sign-in feedback values are cleared as one step.
    const auto scope = m_changes.scope();
    m_changes.publish(m_error, std::optional<QString>());
    m_changes.publish(m_notice, std::optional<QString>());
    m_changes.publish(m_invalidSignInCode, false);
}

void MacAccountController::setSession(std::optional<MacStoredSession> session)
{
    // Not published itself, but logoutPending() reads it.
    m_changes.publish(m_session, std::move(session));
}

void MacAccountController::setPendingClaim(std::optional<MacPendingDeviceClaim> claim)
{
    // A pending claim stops the device monitor, so the monitor is re-evaluated in the same step.
    const auto scope = m_changes.scope();
    const bool pending = claim.has_value();
    m_pendingClaim = std::move(claim);
    m_changes.publish(m_claimPending, pending);
    updateDeviceMonitor();
}

bool MacAccountController::beginOperation()
{
    if (m_isWorking)
        return false;
    const auto scope = m_changes.scope();
    // Bumping the revision makes a device load already in flight discard its result. loadDevices
    // and refreshDevices compare it after their request.
    ++m_devicesRevision;
    m_changes.publish(m_isWorking, true);
    clearSignInFeedback();
    return true;
}

void MacAccountController::endOperation()
{
    m_changes.publish(m_isWorking, false);
}

void MacAccountController::checkAlive(const std::stop_token &stop) const
{
    if (stop.stop_requested())
        throw Cancelled();
}

QCoro::Task<void> MacAccountController::restore()
{
    // Order of cases: wait for the keychain, retry a pending logout through signOut, report a
    // pending claim only as a notice, and verify only a plain session with the service.
    try {
        co_await stored(m_lifetime.get_token());
    } catch (const Cancelled &) {
        // A cancelled wait means the controller is going away, so there is nothing to report.
        co_return;
    }
    if (logoutPending()) {
        co_await signOut();
        co_return;
    }
    if (m_pendingClaim) {
        m_changes.publish(m_notice, std::optional<QString>(kClaimNotice));
        co_return;
    }
    if (!m_session)
        co_return;
    // Another operation holds the slot: the restore is skipped, not queued.
    if (!beginOperation())
        co_return;
    const std::stop_token stop = m_lifetime.get_token();
    // The failure is captured and handled after the try block because co_await may not appear
    // inside a handler.
    std::exception_ptr failure;
    try {
        co_await restoreSession(*m_session, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await handle(failure, SessionAuth::carried);
    endOperation();
}

QCoro::Task<void> MacAccountController::restoreSession(MacStoredSession session, std::stop_token stop)
{
    const MacAccountResult reply =
        co_await m_api.request<MacAccountResult>(QStringLiteral("me"), std::nullopt, {}, session.token, stop);
    checkAlive(stop);
    co_await updateAccount(reply, session.token, stop);
    checkAlive(stop);
    // While the host already runs for an account, the list is checked first: a list without this
    // Mac ends the session.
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
    // Already registered: nothing to retry.
    if (m_host.isAccountConnected())
        co_return;
    if (!beginOperation())
        co_return;
    const std::stop_token stop = m_lifetime.get_token();
    std::exception_ptr failure;
    try {
        if (!m_session)
            throw AppError(kSignInFirst);
        co_await enrollMac(*m_session, stop);
        checkAlive(stop);
        co_await loadDevices(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await handle(failure, SessionAuth::carried);
    endOperation();
}

QCoro::Task<void> MacAccountController::updateAccount(MacAccountResult reply,
                                                      std::optional<QString> priorToken, std::stop_token stop)
{
    // A missing reply token keeps the prior one. For example, reply.token absent and priorToken
    // "abc" gives "abc". Both absent, or an empty token, is refused.
    const std::optional<QString> token = reply.token ? reply.token : priorToken;
    if (!reply.account || !token || token->isEmpty())
        throw AppError(kIncompleteAccount);
    // Built apart: GCC 12 miscompiles a braced list inside a co_await expression.
    MacStoredSession session{*token, *reply.account,
                             m_session ? m_session->logoutPending : std::optional<bool>()};
    // The current session's logoutPending value is carried into the new one, so refreshing the
    // account keeps a pending logout.
    co_await installSession(std::move(session), stop);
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

QCoro::Task<void> MacAccountController::installSession(MacStoredSession session, std::stop_token stop)
{
    if (m_session == session) {
        // Nothing to store or hand over; but a session loaded without being shown (the claim
        // item failed to load at start) must be shown before the host runs for it.
        m_changes.publish(m_account, std::optional<MacAccount>(session.account));
        co_return;
    }
    // Stored before any state changes. If the save fails or is cancelled, the in-memory session,
    // the published account and the host's access stay as they were.
    co_await m_keychain.save(session, stop);
    checkAlive(stop);
    const auto scope = m_changes.scope();
    // Another account, or none before, drops the old device list and its error. The same account
    // with a new token keeps them.
    if (!m_session || m_session->account.id != session.account.id) {
        m_changes.publish(m_devices, std::optional<MacAccountDevices>());
        m_changes.publish(m_deviceRefreshError, std::optional<QString>());
    }
    setSession(session);
    m_changes.publish(m_account, std::optional<MacAccount>(session.account));
    // Host access follows the save, so the host runs only for a session that is stored.
    m_host.setAccountAccess(session.account.id);
    updateDeviceMonitor();
}

QCoro::Task<void> MacAccountController::endLocalSession()
{
    const std::stop_token stop = m_lifetime.get_token();
    m_host.clearAccountDevice();
    co_await m_keychain.remove(stop);
    checkAlive(stop);
    const auto scope = m_changes.scope();
    // The session is cleared before updateDeviceMonitor, so the monitor sees no session and stops.
    setSession(std::nullopt);
    updateDeviceMonitor();
    m_changes.publish(m_account, std::optional<MacAccount>());
    m_changes.publish(m_logoutNeedsSignIn, false);
    m_changes.publish(m_devices, std::optional<MacAccountDevices>());
    m_changes.publish(m_deviceRefreshError, std::optional<QString>());
    m_host.setAccountAccess(std::nullopt);
}

QCoro::Task<void> MacAccountController::handle(std::exception_ptr error, SessionAuth auth)
{
    // Cancellation is never published.
    if (isCancellation(error))
        co_return;
    bool endsSession = false;
    try {
        std::rethrow_exception(error);
    } catch (const MacAccountError &failure) {
        // Only a 401 with code unauthorized or device_401 counts as a spent token. Other 401s and
        // statuses are only shown.
        const bool invalidToken =
            failure.status() == 401 && (failure.code() == QStringLiteral("unauthorized") ||
                                        failure.code() == QStringLiteral("device_401"));
        // A request without the session's token says nothing about that token.
        if (invalidToken && auth == SessionAuth::carried && m_session && m_session->awaitsLogout()) {
            // This Mac stays bound until the service confirms the logout: keep it pending and ask
            // for the sign-in that can confirm it.
            const auto scope = m_changes.scope();
            m_changes.publish(m_logoutNeedsSignIn, true);
            m_changes.publish(m_error, std::optional<QString>(kSignInOriginal));
            co_return;
        }
        // The session ends only for a spent token that this request carried, and only when a
        // session exists.
        endsSession = invalidToken && auth == SessionAuth::carried && m_session;
    } catch (...) {
    }
    if (endsSession) {
        std::optional<QString> endFailure;
        try {
            co_await endLocalSession();
        } catch (const Cancelled &) {
            co_return;
        } catch (const std::exception &failure) {
            endFailure = describe(failure);
        }
        // A failure to end the session replaces the original message, since the session then
        // remains.
        if (endFailure) {
            m_changes.publish(m_error, endFailure);
            co_return;
        }
    }
    // Reached for every other failure, and also after the session was ended, so the original error
    // is shown then too.
    m_changes.publish(m_error, std::optional<QString>(describe(error)));
}

} // namespace veltrano
