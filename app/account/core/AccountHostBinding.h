#pragma once

#include "app/host/Connection.h"
#include "shared/HostConfiguration.h"
#include "shared/HostStatus.h"

#include <QString>

#include <optional>

namespace veltrano {

class HostController;

// What the account controller asks of the host controller, and nothing more: this Mac's device
// identity, which account may run the host service, the account device's activation and removal,
// and the few pieces of host state the device list is compared with.
class AccountHostBinding {
public:
    virtual ~AccountHostBinding();

    // Ensures and saves this Mac's host id and key; throws when the configuration cannot be saved.
    virtual DeviceIdentity accountDeviceIdentity() = 0;
    virtual void setAccountAccess(const std::optional<QString> &accountID) = 0;
    // Throws unless `accountID` is the one last given to setAccountAccess, or when the
    // configuration cannot be saved.
    virtual void activateAccountDevice(const QString &accountID, const QString &hostID,
                                       const QString &hostToken) = 0;
    // Drops a managed account device; throws the host's text when that cannot be saved.
    virtual void clearAccountDevice() = 0;

    virtual bool isAccountConnected() const = 0;
    virtual const HostConfiguration &configuration() const = 0;
    virtual const std::optional<HostStatus> &status() const = 0;
    virtual Connection connection() const = 0;
};

// The binding over the application's host controller.
class HostControllerAccountBinding final : public AccountHostBinding {
public:
    explicit HostControllerAccountBinding(HostController &host) : m_host(&host) {}

    DeviceIdentity accountDeviceIdentity() override;
    void setAccountAccess(const std::optional<QString> &accountID) override;
    void activateAccountDevice(const QString &accountID, const QString &hostID,
                               const QString &hostToken) override;
    void clearAccountDevice() override;

    bool isAccountConnected() const override;
    const HostConfiguration &configuration() const override;
    const std::optional<HostStatus> &status() const override;
    Connection connection() const override;

private:
    HostController *m_host;
};

} // namespace veltrano
