#include "FakeAccountHost.h"

#include "shared/AppError.h"

namespace veltrano::test {

void FakeAccountHost::record(const QString &call)
{
    calls.append(call);
    if (onCall)
        onCall(call);
}

DeviceIdentity FakeAccountHost::accountDeviceIdentity()
{
    record(QStringLiteral("identity"));
    return config.ensureDeviceIdentity();
}

void FakeAccountHost::setAccountAccess(const std::optional<QString> &accountID)
{
    record(QStringLiteral("access:") + accountID.value_or(QStringLiteral("nil")));
    authorized = accountID;
}

void FakeAccountHost::activateAccountDevice(const QString &accountID, const QString &hostID,
                                            const QString &hostToken)
{
    record(QStringLiteral("activate:") + accountID);
    // Throwing before any assignment means a refused activation leaves hostId, hostToken and
    // accountId as they were. A nullopt authorized never equals accountID.
    if (refuseActivation || authorized != accountID)
        throw AppError(QStringLiteral("请重新登录 Veltrano。"));
    config.hostId = hostID;
    config.hostToken = hostToken;
    config.accountId = accountID;
}

void FakeAccountHost::clearAccountDevice()
{
    record(QStringLiteral("clear"));
    if (clearFailure)
        throw AppError(*clearFailure);
    // hostId is kept and only the token and account are dropped, which is enough for
    // isAccountConnected to turn false.
    config.hostToken.reset();
    config.accountId.reset();
}

bool FakeAccountHost::isAccountConnected() const
{
    return authorized && config.accountId == authorized && config.hostId && config.hostToken &&
           !config.hostToken->isEmpty();
}

} // namespace veltrano::test
