// The device side of the account controller: the device list, its refresh loop, the phone that
// controls this Mac, disconnecting that phone and revoking a device.
#include "MacAccountController.h"

#include "AccountLogging.h"
#include "MacAccountError.h"

#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

#include <algorithm>

namespace veltrano {

namespace {
const QString kSignInFirst = QStringLiteral("请先登录 Veltrano。");
const QString kRefreshFailed = QStringLiteral("暂时无法获取设备状态。");
const QString kUpdatingDevices = QStringLiteral("正在更新设备状态…");
const QString kMacRemoved = QStringLiteral("此 Mac 已从账号设备中移除，请重新登录。");
const QString kPhoneChanged = QStringLiteral("此 Mac 的手机连接已变更，请查看当前连接。");

// Any 401 counts here, whatever its code; handle() then decides whether the session ends.
bool isUnauthorized(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MacAccountError &failure) {
        return failure.status() == 401;
    } catch (...) {
        return false;
    }
}
} // namespace

void MacAccountController::setActive(bool active)
{
    const auto scope = m_changes.scope();
    // Whether the application is active; the refresh loop runs only while it is.
    m_isActive = active;
    updateDeviceMonitor();
}

void MacAccountController::updateDeviceMonitor()
{
    // The loop should run only while active, with a session, no pending logout and no pending
    // claim.
    const bool shouldRun = m_isActive && m_session && !m_session->awaitsLogout() && !m_pendingClaim;
    // Acts only on a change, so repeated calls neither restart a running loop nor cancel it twice.
    if (shouldRun == m_deviceMonitorRunning)
        return;
    m_deviceMonitorRunning = shouldRun;
    if (!shouldRun) {
        // Only a stop request: this may run inside the loop's own refresh, whose frame must live on.
        m_deviceMonitor.cancel();
        return;
    }
    // The second callback receives the loop's failure. It marks the loop as not running, so a
    // later update can start it again, and publishes the description.
    m_deviceMonitor.start([this](std::stop_token stop) { return runDeviceMonitor(stop); },
                          [this](std::exception_ptr error) {
                              const auto scope = m_changes.scope();
                              m_deviceMonitorRunning = false;
                              m_changes.publish(m_deviceRefreshError,
                                                std::optional<QString>(describe(error)));
                          });
}

QCoro::Task<void> MacAccountController::runDeviceMonitor(std::stop_token stop)
{
    // Cancelled by the controller's destructor before anything it reads goes away.
    while (!stop.stop_requested()) {
        // refreshDevices catches a failed list request itself, so one failure does not end the
        // loop.
        co_await refreshDevices(false, stop);
        if (stop.stop_requested())
            co_return;
        // Measured from the end of each refresh: never more than one list request in flight.
        co_await m_clock.sleep(kDeviceRefreshInterval, stop);
    }
}

QCoro::Task<void> MacAccountController::refreshDevices(bool showProgress)
{
    co_await refreshDevices(showProgress, m_lifetime.get_token());
}

QCoro::Task<void> MacAccountController::refreshDevices(bool showProgress, std::stop_token stop)
{
    // No refresh during a user operation or a pending claim or logout; the loop tries again after
    // its next interval.
    if (!m_session || m_session->awaitsLogout() || m_pendingClaim || m_isWorking || stop.stop_requested())
        co_return;
    // Progress is raised even when a refresh is already running, so a manual refresh shows
    // progress without a second request.
    if (showProgress)
        m_changes.publish(m_isRefreshingDevices, true);
    if (m_devicesAreRefreshing)
        co_return; // the running refresh clears the progress
    m_devicesAreRefreshing = true;
    // The revision is captured so that a failure from a load overtaken by a user operation is not
    // shown.
    const int revision = m_devicesRevision;
    std::exception_ptr failure;
    try {
        co_await loadDevices(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    // A stale failure (revision changed, stop requested, claim or logout now pending) is dropped
    // silently.
    if (failure && revision == m_devicesRevision && !stop.stop_requested() && !m_pendingClaim &&
        !logoutPending()) {
        // A 401 goes through handle(), which may end the session; any other failure shows the
        // generic refresh message rather than its own description.
        if (isUnauthorized(failure))
            co_await handle(failure, SessionAuth::carried);
        else
            m_changes.publish(m_deviceRefreshError, std::optional<QString>(kRefreshFailed));
    }
    // Reached after the load succeeds or fails, so the progress flag and the in-flight guard are
    // reset for the next refresh.
    const auto scope = m_changes.scope();
    m_changes.publish(m_isRefreshingDevices, false);
    m_devicesAreRefreshing = false;
}

QCoro::Task<void> MacAccountController::loadDevices(std::stop_token stop)
{
    if (!m_session)
        throw AppError(kSignInFirst);
    // Revision and token are captured before the request so the check after it can tell whether
    // the state has changed meanwhile.
    const int revision = m_devicesRevision;
    const QString token = m_session->token;
    const MacAccountDevices list = co_await m_api.devices(token, stop);
    checkAlive(stop);
    // Overtaken by a user operation, a session change, a claim or a sign-out: not ours to show.
    if (revision != m_devicesRevision || !m_session || m_session->token != token || m_pendingClaim ||
        m_session->awaitsLogout())
        co_return;
    // The host runs for the account, yet its id is missing from the hosts. For example, hostId
    // "m1" with hosts [m2, m3] means this Mac was removed and the local session ends.
    const std::optional<QString> hostID = m_host.configuration().hostId;
    if (m_host.isAccountConnected() && hostID &&
        std::none_of(list.hosts.cbegin(), list.hosts.cend(),
                     [&hostID](const MacAccountDevices::Device &host) { return host.id == *hostID; })) {
        // The session's end also stops the refresh loop that may be running this load.
        co_await endLocalSession();
        // The lifetime token rather than `stop`: endLocalSession may have stopped the loop running
        // this load, and the notice should still appear unless the controller is going away.
        checkAlive(m_lifetime.get_token());
        m_changes.publish(m_notice, std::optional<QString>(kMacRemoved));
        co_return;
    }
    const auto scope = m_changes.scope();
    m_changes.publish(m_devices, std::optional<MacAccountDevices>(list));
    m_changes.publish(m_deviceRefreshError, std::optional<QString>());
}

std::optional<MacAccountDevices::Controller> MacAccountController::currentPhone() const
{
    // A list with a refresh error is not trusted to name a phone.
    if (m_deviceRefreshError || !m_devices)
        return std::nullopt;
    const std::optional<HostStatus> &status = m_host.status();
    if (!status || !status->controller)
        return std::nullopt;
    const std::optional<MacAccountDevices::Controller> listed =
        m_devices->controller(m_host.configuration().hostId, m_host.connection() == Connection::online);
    // The listed controller must match the host's own status by both id and intent id; any
    // mismatch gives nothing.
    if (!listed || listed->id != status->controller->id || listed->intentId != status->controller->intentId)
        return std::nullopt;
    // The controller must also be one of the listed phones.
    const bool known =
        std::any_of(m_devices->phones.cbegin(), m_devices->phones.cend(),
                    [&listed](const MacAccountDevices::Device &phone) { return phone.id == listed->id; });
    if (!known)
        return std::nullopt;
    return listed;
}

QCoro::Task<void> MacAccountController::disconnectPhone(MacAccountDevices::Controller phone)
{
    // Disconnecting is authorised by the host token, so it needs a connected host that has one.
    if (!m_host.isAccountConnected() || !m_host.configuration().hostToken)
        co_return;
    if (!beginOperation())
        co_return;
    const std::stop_token stop = m_lifetime.get_token();
    try {
        // Checked again inside the operation: the phone the user chose must still be the current
        // one, or nothing is sent.
        const std::optional<MacAccountDevices::Controller> current = currentPhone();
        if (!current || current->id != phone.id || current->intentId != phone.intentId)
            throw AppError(kPhoneChanged);
        const QString hostToken = m_host.configuration().hostToken.value_or(QString());
        bool controlChanged = false;
        try {
            co_await m_api.disconnectPhone(*current, hostToken, stop);
        } catch (const MacAccountError &failure) {
            // A 409 means control changed on the service side; any other service error propagates.
            if (failure.status() != 409)
                throw;
            controlChanged = true;
        }
        checkAlive(stop);
        if (controlChanged) {
            // Show who controls this Mac now before saying so.
            co_await loadDevices(stop);
            throw AppError(kPhoneChanged);
        }
        // A refresh error makes currentPhone answer nothing until the reload below clears it, so
        // the disconnected phone is not shown meanwhile.
        m_changes.publish(m_deviceRefreshError, std::optional<QString>(kUpdatingDevices));
        co_await loadDevices(stop);
        checkAlive(stop);
        m_changes.publish(m_notice, std::optional<QString>(QStringLiteral("已断开「") + current->name +
                                                           QStringLiteral("」。")));
    } catch (...) {
        // Errors are shown directly, not through handle(), so no failure here ends the session.
        const std::exception_ptr failure = std::current_exception();
        if (!isCancellation(failure))
            m_changes.publish(m_error, std::optional<QString>(describe(failure)));
    }
    endOperation();
}

QCoro::Task<void> MacAccountController::revokeDevice(MacAccountDevices::Device device,
                                                     MacAccountDevices::Role role)
{
    const std::optional<QString> hostID = m_host.configuration().hostId;
    if (role == MacAccountDevices::Role::host && hostID && *hostID == device.id) {
        // This Mac's own entry: only a confirmed sign-out may unbind it.
        co_await signOut();
        co_return;
    }
    if (!beginOperation())
        co_return;
    const std::stop_token stop = m_lifetime.get_token();
    // Success is recorded apart from the failure because handle() runs after the try block.
    bool revoked = false;
    std::exception_ptr failure;
    try {
        if (!m_session)
            throw AppError(kSignInFirst);
        // Built apart: GCC 12 miscompiles a braced list inside a co_await expression.
        MacAccountAPI::Fields body;
        body.insert(QStringLiteral("role"), toString(role));
        body.insert(QStringLiteral("id"), device.id);
        const QString token = m_session->token;
        co_await m_api.request<MacAccountResult>(QStringLiteral("device/revoke"), std::move(body), {}, token,
                                                 stop);
        checkAlive(stop);
        revoked = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await handle(failure, SessionAuth::carried);
    if (!revoked) {
        endOperation();
        co_return;
    }
    {
        const auto scope = m_changes.scope();
        // The revoked entry is removed locally at once, in the same step as the operation's end,
        // before the list is fetched again.
        if (m_devices) {
            MacAccountDevices list = *m_devices;
            QList<MacAccountDevices::Device> &entries =
                role == MacAccountDevices::Role::host ? list.hosts : list.phones;
            entries.removeIf(
                [&device](const MacAccountDevices::Device &entry) { return entry.id == device.id; });
            m_changes.publish(m_devices, std::optional<MacAccountDevices>(std::move(list)));
        }
        endOperation();
    }
    // The refresh comes after endOperation because refreshDevices does nothing while m_isWorking
    // is set.
    co_await refreshDevices(false, stop);
}

} // namespace veltrano
