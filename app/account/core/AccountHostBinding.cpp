/*
 * Implements the account binding by passing each call unchanged to the host controller it holds,
 * except clearAccountDevice, which turns the controller's false return into a thrown AppError.
 */
#include "AccountHostBinding.h"

#include "app/host/HostController.h"
#include "shared/AppError.h"

namespace veltrano {

AccountHostBinding::~AccountHostBinding() = default;

DeviceIdentity HostControllerAccountBinding::accountDeviceIdentity()
{
    return m_host->accountDeviceIdentity();
}

void HostControllerAccountBinding::setAccountAccess(const std::optional<QString> &accountID)
{
    m_host->setAccountAccess(accountID);
}

// Any throw for an account other than the allowed one, or for a failed save, comes from the host
// controller itself.
void HostControllerAccountBinding::activateAccountDevice(const QString &accountID, const QString &hostID,
                                                         const QString &hostToken)
{
    m_host->activateAccountDevice(accountID, hostID, hostToken);
}

// When the host controller publishes no problem, a fixed message about failing to save the local
// service settings is thrown instead.
void HostControllerAccountBinding::clearAccountDevice()
{
    // The host controller publishes its failure as its problem; the account side must stop there.
    if (!m_host->clearAccountDevice())
        throw AppError(m_host->problem().value_or(QStringLiteral("无法保存本机服务设置。")));
}

bool HostControllerAccountBinding::isAccountConnected() const
{
    return m_host->isAccountConnected();
}

const HostConfiguration &HostControllerAccountBinding::configuration() const
{
    return m_host->configuration();
}

const std::optional<HostStatus> &HostControllerAccountBinding::status() const
{
    return m_host->status();
}

Connection HostControllerAccountBinding::connection() const
{
    return m_host->connection();
}

} // namespace veltrano
