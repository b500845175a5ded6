// Sign-out: the device logout is confirmed by the account service before anything is dropped here.
#include "MacAccountController.h"

#include "MacAccountError.h"

#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

namespace veltrano {

namespace {
const QString kSignInOriginal = QStringLiteral("请重新登录原账号，以确认设备解绑。");
const QString kUnconfirmed = QStringLiteral("解绑尚未确认，请重试。");
} // namespace

QCoro::Task<void> MacAccountController::signOut()
{
    // Returns without doing anything while another operation is working or when there is no
    // session. The session is copied before the operation begins.
    if (m_isWorking || !m_session)
        co_return;
    const MacStoredSession session = *m_session;
    if (!beginOperation())
        co_return;
    const std::stop_token stop = m_lifetime.get_token();
    try {
        co_await confirmLogout(session, stop);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!isCancellation(failure))
            m_changes.publish(m_error, std::optional<QString>(describe(failure)));
    }
    endOperation();
}

QCoro::Task<void> MacAccountController::confirmLogout(MacStoredSession session, std::stop_token stop)
{
    // The logout flag is set on a copy; m_session changes only through setSession below.
    MacStoredSession pending = std::move(session);
    pending.logoutPending = true;
    // Persisted before the service is asked, so that a quit during the call retries at the next start.
    co_await m_keychain.save(pending, stop);
    checkAlive(stop);
    {
        const auto scope = m_changes.scope();
        // From here, logoutPending() is true for the whole controller, so sign-in and reset
        // requests go through logout confirmation.
        setSession(pending);
        updateDeviceMonitor();
    }
    try {
        co_await logoutUnit(pending, stop);
    } catch (const Cancelled &) {
        throw;
    } catch (const MacAccountError &failure) {
        // A 401 means the stored token can no longer confirm the logout. The user is asked to sign
        // in to the same account again, and finishSignIn then retries the logout.
        if (failure.status() == 401) {
            m_changes.publish(m_logoutNeedsSignIn, true);
            throw AppError(kSignInOriginal);
        }
        // For any other failure, kUnconfirmed is shown with the error's own message on the line
        // below. The logout stays pending.
        throw AppError(kUnconfirmed + QLatin1Char('\n') + failure.message());
    } catch (const std::exception &failure) {
        throw AppError(kUnconfirmed + QLatin1Char('\n') + describe(failure));
    }
}

QCoro::Task<void> MacAccountController::logoutUnit(MacStoredSession pending, std::stop_token stop)
{
    const DeviceIdentity identity = m_host.accountDeviceIdentity();
    co_await m_api.logoutMac(identity.id, identity.key, pending.token, stop);
    checkAlive(stop);
    // The local session is ended only after the service has confirmed the device logout.
    co_await endLocalSession();
}

} // namespace veltrano
