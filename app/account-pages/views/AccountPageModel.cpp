/*
 * Adapts MacAccountController to the AccountPageModel interface. Each action forwards its
 * arguments to the controller and returns the controller's task unchanged, and snapshot copies the
 * controller's current state into one value. The controller's changed signal is relayed as the
 * model's own, so views reread snapshot after each change.
 */
#include "app/account-pages/views/AccountPageModel.h"

#include "app/account/core/MacAccountController.h"

namespace veltrano {

MacAccountPageModel::MacAccountPageModel(MacAccountController &account, QObject *parent)
    : AccountPageModel(parent), m_account(account)
{
    // A signal-to-signal connection: every controller change re-emits this model's changed with
    // nothing computed here.
    connect(&account, &MacAccountController::changed, this, &AccountPageModel::changed);
}

AccountPageModel::Snapshot MacAccountPageModel::snapshot() const
{
    // Aggregate initialization, so these values fill Snapshot's members in declaration order and
    // must stay in that order.
    return {m_account.account(),     m_account.devices(),   m_account.deviceRefreshError(),
            m_account.error(),       m_account.isWorking(), m_account.logoutPending(),
            m_account.currentPhone()};
}

QCoro::Task<bool> MacAccountPageModel::requestCode(MacContact contact, QString value, QString purpose)
{
    // The task is handed back without being awaited, so the caller owns awaiting it and reading
    // the result.
    return m_account.requestCode(contact, std::move(value), std::move(purpose));
}

QCoro::Task<bool> MacAccountPageModel::saveContact(MacContact contact, QString value, QString code)
{
    return m_account.saveContact(contact, std::move(value), std::move(code));
}

QCoro::Task<bool> MacAccountPageModel::savePassword(QString password, std::optional<QString> currentPassword)
{
    return m_account.savePassword(std::move(password), std::move(currentPassword));
}

QCoro::Task<void> MacAccountPageModel::removeContact(MacContact contact)
{
    return m_account.removeContact(contact);
}

QCoro::Task<void> MacAccountPageModel::signOut()
{
    return m_account.signOut();
}

QCoro::Task<void> MacAccountPageModel::retryRegistration()
{
    return m_account.retryRegistration();
}

QCoro::Task<void> MacAccountPageModel::revokeDevice(MacAccountDevices::Device device,
                                                    MacAccountDevices::Role role)
{
    return m_account.revokeDevice(std::move(device), role);
}

QCoro::Task<void> MacAccountPageModel::disconnectPhone(MacAccountDevices::Controller phone)
{
    return m_account.disconnectPhone(std::move(phone));
}

} // namespace veltrano
