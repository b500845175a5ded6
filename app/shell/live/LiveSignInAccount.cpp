/*
 * Presents MacAccountController through the SignInAccount interface. The state queries and
 * clearSignInFeedback forward directly, and the sign-in, code request and device-claim retry steps
 * return the controller's own QCoro tasks for the caller to await. The controller's changed signal
 * is re-emitted as this object's.
 */
#include "app/shell/live/LiveSignInAccount.h"

#include "app/account/core/MacAccountController.h"

namespace veltrano {

LiveSignInAccount::LiveSignInAccount(MacAccountController &controller, QObject *parent)
    : SignInAccount(parent), m_controller(controller)
{
    connect(&controller, &MacAccountController::changed, this, &SignInAccount::changed);
}

bool LiveSignInAccount::isWorking() const
{
    return m_controller.isWorking();
}
std::optional<QString> LiveSignInAccount::error() const
{
    return m_controller.error();
}
std::optional<QString> LiveSignInAccount::notice() const
{
    return m_controller.notice();
}
bool LiveSignInAccount::invalidSignInCode() const
{
    return m_controller.invalidSignInCode();
}
bool LiveSignInAccount::claimPending() const
{
    return m_controller.claimPending();
}
bool LiveSignInAccount::logoutNeedsSignIn() const
{
    return m_controller.logoutNeedsSignIn();
}

void LiveSignInAccount::clearSignInFeedback()
{
    m_controller.clearSignInFeedback();
}

// The strings and optionals are taken by value and moved into the controller call; `contact` and
// `reset` are passed as they are.
QCoro::Task<bool> LiveSignInAccount::signIn(MacContact contact, QString value, std::optional<QString> code,
                                            std::optional<QString> password, bool reset)
{
    return m_controller.signIn(contact, std::move(value), std::move(code), std::move(password), reset);
}

// `purpose` is forwarded unchanged, and this source does not interpret it.
QCoro::Task<MacCodeRequestResult> LiveSignInAccount::codeRequestResult(MacContact contact, QString value,
                                                                       QString purpose)
{
    return m_controller.codeRequestResult(contact, std::move(value), std::move(purpose));
}

QCoro::Task<void> LiveSignInAccount::retryDeviceClaim()
{
    return m_controller.retryDeviceClaim();
}

} // namespace veltrano
