/*
 * Declares the account page source that forwards to the application's account controller,
 * overriding the snapshot query and each account action of AccountPageSource.
 */
#pragma once

#include "app/account-pages/core/AccountPageSource.h"

namespace veltrano {

class MacAccountController;

// The source over the application's account controller, which must outlive it.
class LiveAccountPageSource final : public AccountPageSource {
    Q_OBJECT
public:
    // Holds a reference, not ownership, and connects the controller's change signal at
    // construction.
    explicit LiveAccountPageSource(MacAccountController &account, QObject *parent = nullptr);

    // Builds a fresh Snapshot on each call; nothing is cached between calls.
    Snapshot snapshot() const override;

    QCoro::Task<bool> requestCode(MacContact contact, QString value, QString purpose) override;
    QCoro::Task<bool> saveContact(MacContact contact, QString value, QString code) override;
    QCoro::Task<bool> savePassword(QString password, std::optional<QString> currentPassword) override;
    QCoro::Task<void> removeContact(MacContact contact) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> retryRegistration() override;
    QCoro::Task<void> revokeDevice(MacAccountDevices::Device device, MacAccountDevices::Role role) override;
    QCoro::Task<void> disconnectPhone(MacAccountDevices::Controller phone) override;

private:
    MacAccountController &m_account;
};

} // namespace veltrano
