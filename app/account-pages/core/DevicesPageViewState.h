#pragma once

#include "app/account-pages/core/AccountPageSource.h"
#include "app/account-pages/core/ConfirmationTexts.h"
#include "app/account-pages/core/DevicesHostSource.h"
#include "app/account/types/MacAccountDevices.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrano {

// One row of the device directory: a host or a phone of the account. A host and a phone that
// share a device id are two rows (the identity carries the role).
struct DeviceRow {
    MacAccountDevices::Device device;
    MacAccountDevices::Role role = MacAccountDevices::Role::host;
    bool isLocal = false; // the host entry of this Mac

    // "host:<id>" or "phone:<id>".
    QString identity() const;
    QString platformText() const;
    QString symbol() const;

    bool operator==(const DeviceRow &) const = default;
};

// This Mac's host entries first, then the other hosts, then the phones, each group in the
// service's order. Without a host id no host is local.
QList<DeviceRow> deviceRows(const std::optional<MacAccountDevices> &devices,
                            const std::optional<QString> &hostId);

struct DeviceBadge {
    QString text;
    bool online = false; // green; otherwise the secondary colour

    bool operator==(const DeviceBadge &) const = default;
};

// One row as shown.
struct DeviceRowState {
    DeviceRow row;
    QString subtitle;
    std::optional<DeviceBadge> badge; // host rows only
    // The phone controlling this Mac, handed to its own row: the suffix and "断开连接".
    std::optional<MacAccountDevices::Controller> connectedPhone;
    bool disconnectEnabled = false;
    bool unbindEnabled = false;
    QString unbindAccessibleName;

    bool operator==(const DeviceRowState &) const = default;
};

// The connection-service section's one button.
struct ServiceButtonState {
    enum class Action { retryUnbind, pause, resume, reregister };

    Action action = Action::reregister;
    QString label;
    bool prominent = false;
    bool enabled = true;

    bool operator==(const ServiceButtonState &) const = default;
};

// Everything the devices page shows, derived from the two controllers' state alone.
struct DevicesPageViewState {
    enum class Directory { loading, unavailable, empty, rows };

    Directory directory = Directory::loading;
    QString directoryMessage; // all but rows
    QList<DeviceRowState> rows;
    std::optional<QString> refreshError;
    QString statusLine;
    ServiceButtonState button;

    bool operator==(const DevicesPageViewState &) const = default;

    static DevicesPageViewState of(const AccountPageSource::Snapshot &account,
                                   const DevicesHostSource::Snapshot &host);
};

// The status line and the button choose their cases independently.
QString serviceStatusLine(const DevicesHostSource::Snapshot &host);
ServiceButtonState serviceButton(const AccountPageSource::Snapshot &account,
                                 const DevicesHostSource::Snapshot &host);
std::optional<DeviceBadge> deviceBadge(const DeviceRow &row, const AccountPageSource::Snapshot &account,
                                       const DevicesHostSource::Snapshot &host);

// The confirmation texts of a row's unbind sheet and of the disconnect sheet.
ConfirmationTexts unbindConfirmation(const DeviceRow &row);
ConfirmationTexts disconnectConfirmation(const MacAccountDevices::Controller &phone);

} // namespace veltrano
