/*
 * Interface between the account pages and the account controller. Views copy the current state
 * through snapshot(), start operations through the coroutine methods, and read the snapshot again
 * whenever changed() fires. Snapshot compares by value, so two reads can be compared to tell
 * whether anything the pages use has changed.
 */
#pragma once

#include "app/account/types/MacAccount.h"
#include "app/account/types/MacAccountDevices.h"
#include "app/account/types/MacContact.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace veltrano {

// What the account page, the account editor and the devices page read of the account controller,
// and the operations they start; the views render again on every changed().
class AccountPageSource : public QObject {
    Q_OBJECT
public:
    // A value copy of the controller's state; the page builders read isWorking, logoutPending, the
    // device list and the refresh error from it.
    struct Snapshot {
        std::optional<MacAccount> account;
        std::optional<MacAccountDevices> devices;
        std::optional<QString> deviceRefreshError;
        std::optional<QString> error;
        bool isWorking = false;
        bool logoutPending = false;
        // The phone currently controlling this Mac; the devices page hides it while a logout is
        // pending or the host is paused.
        std::optional<MacAccountDevices::Controller> currentPhone;

        bool operator==(const Snapshot &) const = default;
    };

    using QObject::QObject;

    virtual Snapshot snapshot() const = 0;

    virtual QCoro::Task<bool> requestCode(MacContact contact, QString value, QString purpose) = 0;
    virtual QCoro::Task<bool> saveContact(MacContact contact, QString value, QString code) = 0;
    virtual QCoro::Task<bool> savePassword(QString password, std::optional<QString> currentPassword) = 0;
    virtual QCoro::Task<void> removeContact(MacContact contact) = 0;
    virtual QCoro::Task<void> signOut() = 0;
    virtual QCoro::Task<void> retryRegistration() = 0;
    virtual QCoro::Task<void> revokeDevice(MacAccountDevices::Device device,
                                           MacAccountDevices::Role role) = 0;
    virtual QCoro::Task<void> disconnectPhone(MacAccountDevices::Controller phone) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace veltrano
