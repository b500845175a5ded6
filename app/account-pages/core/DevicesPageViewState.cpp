/*
 * Turns the account snapshot and the host snapshot into the devices page: an ordered row list, a
 * directory state, a status line and one service button. deviceRows orders the account's devices.
 * DevicesPageViewState::of adds each row's subtitle, badge, connected phone and button states.
 * serviceStatusLine and serviceButton each pick their case from the flags in priority order.
 * Nothing here keeps state, so the page recomputes all of it from fresh snapshots.
 */
#include "app/account-pages/core/DevicesPageViewState.h"

namespace veltrano {

namespace {

using Role = MacAccountDevices::Role;

// Appended to the subtitle of the row for the phone currently controlling this Mac.
const QString kConnectedSuffix = QStringLiteral(" · 已连接此电脑");

} // namespace

QString DeviceRow::identity() const
{
    // The role prefix keeps a host and a phone with the same id apart, e.g. host:abc and
    // phone:abc.
    return toString(role) + QLatin1Char(':') + device.id;
}

QString DeviceRow::platformText() const
{
    // The local host gets its own text before its reported platform is looked at.
    if (isLocal)
        return QStringLiteral("此电脑 · Mac");
    // A missing platform becomes an empty string and, like any unknown platform, falls through to
    // the role-based generic text.
    const QString platform = device.platform.value_or(QString());
    if (platform == QLatin1String("macos"))
        return QStringLiteral("Mac");
    if (platform == QLatin1String("windows"))
        return QStringLiteral("Windows 电脑");
    if (platform == QLatin1String("ios"))
        return QStringLiteral("iPhone");
    if (platform == QLatin1String("android"))
        return QStringLiteral("安卓手机");
    return role == Role::host ? QStringLiteral("电脑") : QStringLiteral("手机");
}

QString DeviceRow::symbol() const
{
    // Phones get the phone symbol whatever their platform; a host gets the desktop symbol only for
    // windows, and any other platform, or none, gets the laptop symbol.
    if (role == Role::phone)
        return QStringLiteral("iphone");
    if (device.platform == QStringLiteral("windows"))
        return QStringLiteral("desktopcomputer");
    return QStringLiteral("laptopcomputer");
}

QList<DeviceRow> deviceRows(const std::optional<MacAccountDevices> &devices,
                            const std::optional<QString> &hostId)
{
    QList<DeviceRow> rows;
    if (!devices)
        return rows;
    rows.reserve(devices->hosts.size() + devices->phones.size());
    // Without a host id nothing is local, so every host falls into the second loop.
    const auto isLocal = [&hostId](const MacAccountDevices::Device &device) {
        return hostId && device.id == *hostId;
    };
    // Two passes over the hosts put local entries first while keeping the service's order within
    // each group; more than one entry can match the id.
    for (const auto &host : devices->hosts) {
        if (isLocal(host))
            rows.append({host, Role::host, true});
    }
    for (const auto &host : devices->hosts) {
        if (!isLocal(host))
            rows.append({host, Role::host, false});
    }
    for (const auto &phone : devices->phones)
        rows.append({phone, Role::phone, false});
    return rows;
}

std::optional<DeviceBadge> deviceBadge(const DeviceRow &row, const AccountPageSource::Snapshot &account,
                                       const DevicesHostSource::Snapshot &host)
{
    // Phones never get a badge.
    if (row.role != Role::host)
        return std::nullopt;
    // The local host's badge comes from the live connection state rather than the directory, so it
    // still holds when the refresh failed.
    if (row.isLocal)
        return host.online ? DeviceBadge{QStringLiteral("在线"), true}
                           : DeviceBadge{QStringLiteral("离线"), false};
    // A failed refresh, or a host that reported no online value, shows the unknown badge instead
    // of possibly stale status.
    if (account.deviceRefreshError || !row.device.online)
        return DeviceBadge{QStringLiteral("状态未知"), false};
    return *row.device.online ? DeviceBadge{QStringLiteral("在线"), true}
                              : DeviceBadge{QStringLiteral("离线"), false};
}

QString serviceStatusLine(const DevicesHostSource::Snapshot &host)
{
    // Checks run in priority order: a host that is both online and stopping still shows the online
    // line.
    if (host.online)
        return QStringLiteral("同账号手机可选择此电脑");
    if (host.isPaused)
        return QStringLiteral("手机暂时无法连接此电脑");
    if (host.isStopping)
        return QStringLiteral("正在停止连接服务…");
    if (host.isAccountConnected) {
        // The status file's message is used only when it is non-empty and no problem is recorded;
        // otherwise the generic connected line is shown.
        if (host.statusMessage && !host.statusMessage->isEmpty() && !host.problem)
            return *host.statusMessage;
        return QStringLiteral("服务在线后，同账号手机可以连接此电脑");
    }
    return QStringLiteral("登录后，Veltrano 会自动注册此电脑");
}

ServiceButtonState serviceButton(const AccountPageSource::Snapshot &account,
                                 const DevicesHostSource::Snapshot &host)
{
    using Action = ServiceButtonState::Action;
    // A pending logout overrides every host state, so the button retries it and stays disabled
    // while the controller is busy.
    if (account.logoutPending)
        return {Action::retryUnbind, QStringLiteral("重试解绑"), false, !account.isWorking};
    // A running service can be paused unless it is already stopping; only the resume case is drawn
    // prominent.
    if (host.hasService && !host.isPaused)
        return {Action::pause, QStringLiteral("暂停服务"), false, !host.isStopping};
    if (host.isAccountConnected)
        return {Action::resume, host.isPaused ? QStringLiteral("恢复服务") : QStringLiteral("启动服务"), true,
                !host.isStopping};
    return {Action::reregister, QStringLiteral("重新注册电脑"), false, !account.isWorking};
}

DevicesPageViewState DevicesPageViewState::of(const AccountPageSource::Snapshot &account,
                                              const DevicesHostSource::Snapshot &host)
{
    DevicesPageViewState state;
    const QList<DeviceRow> rows = deviceRows(account.devices, host.hostId);
    if (!account.devices) {
        // With no device list yet, the directory counts as loading while work is in flight or
        // while no error exists; an error with nothing in flight shows it as unavailable.
        const bool loading = account.isWorking || (!account.deviceRefreshError && !account.error);
        state.directory = loading ? Directory::loading : Directory::unavailable;
        state.directoryMessage = loading ? QStringLiteral("正在载入设备…") : QStringLiteral("设备暂不可用");
    } else if (rows.isEmpty()) {
        state.directory = Directory::empty;
        state.directoryMessage = QStringLiteral("暂无已授权的设备");
    } else {
        state.directory = Directory::rows;
    }

    // A pending logout or a paused host clears the connected phone, so no row gets the suffix or
    // the disconnect state.
    const std::optional<MacAccountDevices::Controller> connected =
        account.logoutPending || host.isPaused ? std::nullopt : account.currentPhone;
    state.rows.reserve(rows.size());
    for (const DeviceRow &row : rows) {
        DeviceRowState shown;
        shown.row = row;
        // The match also requires the phone role, so a host sharing the phone's id is not marked.
        if (connected && row.role == Role::phone && row.device.id == connected->id)
            shown.connectedPhone = connected;
        shown.subtitle = row.platformText() + (shown.connectedPhone ? kConnectedSuffix : QString());
        shown.badge = deviceBadge(row, account, host);
        shown.disconnectEnabled = !account.isWorking;
        // During a pending logout only the local row can still be unbound, and only while the
        // controller is idle.
        shown.unbindEnabled = !account.isWorking && (!account.logoutPending || row.isLocal);
        shown.unbindAccessibleName = QStringLiteral("解绑 ") + row.device.name;
        state.rows.append(std::move(shown));
    }
    state.refreshError = account.deviceRefreshError;
    state.statusLine = serviceStatusLine(host);
    state.button = serviceButton(account, host);
    return state;
}

ConfirmationTexts unbindConfirmation(const DeviceRow &row)
{
    const QString &name = row.device.name;
    // The local Mac gets a message about leaving the account and stopping; any other device gets
    // one that names it.
    return {QStringLiteral("解绑「") + name + QStringLiteral("」？"),
            row.isLocal ? QStringLiteral("这台 Mac 将退出 Veltrano 账号并停止服务。")
                        : QStringLiteral("「") + name +
                              QStringLiteral("」将从此账号的设备列表移除，现有连接会断开。"),
            QStringLiteral("解绑设备"), row.symbol()};
}

ConfirmationTexts disconnectConfirmation(const MacAccountDevices::Controller &phone)
{
    // No symbol, so the sheet uses the plain layout rather than the emphasised one.
    return {
        QStringLiteral("断开与 ") + phone.name + QStringLiteral(" 的连接？"),
        QStringLiteral("当前连接会断开，本机 Agent 任务将继续运行。仍可从同账号的设备列表再次连接此 Mac。"),
        QStringLiteral("断开连接"), std::nullopt};
}

} // namespace veltrano
