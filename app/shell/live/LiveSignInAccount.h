/*
 * Declares the SignInAccount over a MacAccountController reference, with const queries for
 * feedback state and task-returning members for the sign-in steps.
 */
#pragma once

#include "app/account-pages/core/SignInAccount.h"

namespace veltrano {

class MacAccountController;

// The real account controller seen through SignInAccount. The controller must outlive it.
class LiveSignInAccount final : public SignInAccount {
    Q_OBJECT
public:
    // Connects to the controller's changed signal on construction.
    explicit LiveSignInAccount(MacAccountController &controller, QObject *parent = nullptr);

    bool isWorking() const override;
    std::optional<QString> error() const override;
    std::optional<QString> notice() const override;
    bool invalidSignInCode() const override;
    bool claimPending() const override;
    bool logoutNeedsSignIn() const override;

    void clearSignInFeedback() override;
    QCoro::Task<bool> signIn(MacContact contact, QString value, std::optional<QString> code,
                             std::optional<QString> password, bool reset) override;
    QCoro::Task<MacCodeRequestResult> codeRequestResult(MacContact contact, QString value,
                                                        QString purpose) override;
    QCoro::Task<void> retryDeviceClaim() override;

private:
    MacAccountController &m_controller;
};

} // namespace veltrano
