#pragma once

#include "app/account/core/AccountHostBinding.h"

#include <QStringList>

#include <functional>

namespace veltrano::test {

// The host controller's account side in memory: records every call in order ("identity",
// "access:<id>" or "access:nil", "activate:<account>", "clear") and behaves as the host
// controller does: an activation only for the account last given access, a connection only for
// a complete configuration of that account.
class FakeAccountHost final : public AccountHostBinding {
public:
    DeviceIdentity accountDeviceIdentity() override;
    void setAccountAccess(const std::optional<QString> &accountID) override;
    void activateAccountDevice(const QString &accountID, const QString &hostID,
                               const QString &hostToken) override;
    void clearAccountDevice() override;

    bool isAccountConnected() const override;
    const HostConfiguration &configuration() const override { return config; }
    const std::optional<HostStatus> &status() const override { return hostStatus; }
    Connection connection() const override { return hostConnection; }

    QStringList calls;
    // Called with each entry as it is recorded.
    std::function<void(const QString &)> onCall;

    HostConfiguration config;
    std::optional<HostStatus> hostStatus;
    Connection hostConnection = Connection::stopped;
    std::optional<QString> authorized;
    bool refuseActivation = false;
    std::optional<QString> clearFailure;

private:
    void record(const QString &call);
};

} // namespace veltrano::test
