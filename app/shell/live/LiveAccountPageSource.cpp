/*
 * Implements the account page source by forwarding each query and action to the account
 * controller. snapshot gathers the controller's current values into one Snapshot, the actions
 * return the controller's tasks, and the controller's change signal is re-emitted as the source's.
 */
#include "app/shell/live/LiveAccountPageSource.h"

#include "app/account/core/MacAccountController.h"

namespace veltrano {

LiveAccountPageSource::LiveAccountPageSource(MacAccountController &account, QObject *parent)
    : AccountPageSource(parent), m_account(account)
{
    // Every controller change becomes a source change, telling pages to read the snapshot again.
    connect(&account, &MacAccountController::changed, this, &AccountPageSource::changed);
}

AccountPageSource::Snapshot LiveAccountPageSource::snapshot() const
{
    // The values are brace-initialised in order, so their order must follow the Snapshot's fields.
    return {m_account.account(),     m_account.devices(),   m_account.deviceRefreshError(),
            m_account.error(),       m_account.isWorking(), m_account.logoutPending(),
            m_account.currentPhone()};
}

// These are not coroutines themselves: each returns the controller's task directly, so the work
// runs and completes as the controller's does. By-value arguments are moved on.
QCoro::Task<bool> LiveAccountPageSource::requestCode(MacContact contact, QString value, QString purpose)
{
    return m_account.requestCode(contact, std::move(value), std::move(purpose));
}

QCoro::Task<bool> LiveAccountPageSource::saveContact(MacContact contact, QString value, QString code)
{
    return m_account.saveContact(contact, std::move(value), std::move(code));
}

QCoro::Task<bool> LiveAccountPageSource::savePassword(QString password,
                                                      std::optional<QString> currentPassword)
{
    return m_account.savePassword(std::move(password), std::move(currentPassword));
}

QCoro::Task<void> LiveAccountPageSource::removeContact(MacContact contact)
{
    return m_account.removeContact(contact);
}

QCoro::Task<void> LiveAccountPageSource::signOut()
{
    return m_account.signOut();
}

QCoro::Task<void> LiveAccountPageSource::retryRegistration()
{
    return m_account.retryRegistration();
}

QCoro::Task<void> LiveAccountPageSource::revokeDevice(MacAccountDevices::Device device,
                                                      MacAccountDevices::Role role)
{
    return m_account.revokeDevice(std::move(device), role);
}

QCoro::Task<void> LiveAccountPageSource::disconnectPhone(MacAccountDevices::Controller phone)
{
    return m_account.disconnectPhone(std::move(phone));
}

} // namespace veltrano
