/*
 * Adapts the account controller to the SignInAccount interface. Each getter and operation forwards
 * unchanged to the controller, and the controller's changed signal is relayed as this object's
 * changed. Only a reference is stored, so the controller must outlive this adapter.
 */
#include "SignInAccount.h"

#include "app/account/core/MacAccountController.h"

namespace veltrano {

MacSignInAccount::MacSignInAccount(MacAccountController &controller, QObject *parent)
    : SignInAccount(parent), m_controller(controller)
{
    // Relaying lets the sign-in screen follow the controller without knowing it; Qt drops the
    // connection when either object is destroyed.
    connect(&controller, &MacAccountController::changed, this, &SignInAccount::changed);
}

bool MacSignInAccount::isWorking() const
{
    return m_controller.isWorking();
}
std::optional<QString> MacSignInAccount::error() const
{
    return m_controller.error();
}
std::optional<QString> MacSignInAccount::notice() const
{
    return m_controller.notice();
}
bool MacSignInAccount::invalidSignInCode() const
{
    return m_controller.invalidSignInCode();
}
bool MacSignInAccount::claimPending() const
{
    return m_controller.claimPending();
}
bool MacSignInAccount::logoutNeedsSignIn() const
{
    return m_controller.logoutNeedsSignIn();
}

void MacSignInAccount::clearSignInFeedback()
{
    m_controller.clearSignInFeedback();
}

QCoro::Task<bool> MacSignInAccount::signIn(MacContact contact, QString value, std::optional<QString> code,
                                           std::optional<QString> password, bool reset)
{
    // Hands back the controller's task as is, so awaiting it and catching its exceptions stay with
    // the caller.
    return m_controller.signIn(contact, std::move(value), std::move(code), std::move(password), reset);
}

QCoro::Task<MacCodeRequestResult> MacSignInAccount::codeRequestResult(MacContact contact, QString value,
                                                                      QString purpose)
{
    return m_controller.codeRequestResult(contact, std::move(value), std::move(purpose));
}

QCoro::Task<void> MacSignInAccount::retryDeviceClaim()
{
    return m_controller.retryDeviceClaim();
}

} // namespace veltrano
