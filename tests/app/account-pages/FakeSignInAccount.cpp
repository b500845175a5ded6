/*
 * Implements the sign-in fake's behaviour. Each setter stores its value and emits changed() so a
 * view re-reads the getters. signIn and codeRequestResult first record their arguments, then wait
 * in waitWhileHeld() while holdReplies is set, and only then pick their answer. signIn takes its
 * answer from rejectCodes and passwordRejection, and codeRequestResult from the codeReplies queue.
 */
#include "FakeSignInAccount.h"

#include <QCoro/QCoroSignal>

namespace veltrano::test {

void FakeSignInAccount::clearSignInFeedback()
{
    ++feedbackClears;
    // changed() fires only when something was actually cleared, so clearing empty feedback
    // triggers no re-render; feedbackClears still counts every call.
    const bool had = m_error || m_notice || m_invalidSignInCode;
    m_error.reset();
    m_notice.reset();
    m_invalidSignInCode = false;
    if (had)
        Q_EMIT changed();
}

void FakeSignInAccount::setWorking(bool value)
{
    working = value;
    Q_EMIT changed();
}

void FakeSignInAccount::setError(std::optional<QString> text)
{
    m_error = std::move(text);
    Q_EMIT changed();
}

void FakeSignInAccount::setInvalidSignInCode(bool value)
{
    m_invalidSignInCode = value;
    Q_EMIT changed();
}

void FakeSignInAccount::setNotice(std::optional<QString> text)
{
    m_notice = std::move(text);
    Q_EMIT changed();
}

void FakeSignInAccount::setClaimPending(bool value)
{
    m_claimPending = value;
    Q_EMIT changed();
}

void FakeSignInAccount::setLogoutNeeded(bool value)
{
    logoutNeeded = value;
    Q_EMIT changed();
}

void FakeSignInAccount::releaseReplies()
{
    holdReplies = false;
    Q_EMIT released();
}

QCoro::Task<void> FakeSignInAccount::waitWhileHeld()
{
    // An unheld call goes on at once and is not counted in repliesDelivered.
    if (!holdReplies)
        co_return;
    // A single releaseReplies() resumes every call waiting here, and each one adds one to
    // repliesDelivered.
    co_await qCoro(this, &FakeSignInAccount::released);
    ++repliesDelivered;
}

QCoro::Task<void> FakeSignInAccount::retryDeviceClaim()
{
    ++claimRetries;
    co_return;
}

QCoro::Task<bool> FakeSignInAccount::signIn(MacContact contact, QString value, std::optional<QString> code,
                                            std::optional<QString> password, bool reset)
{
    signIns.append({contact, value, code, password, reset});
    co_await waitWhileHeld();
    // The code check comes first. With rejectCodes and passwordRejection both set and both a code
    // and a password given, the answer is the code error, and invalidSignInCode is set as well.
    if (rejectCodes && code) {
        m_invalidSignInCode = true;
        m_error = QStringLiteral("验证码错误");
        Q_EMIT changed();
        co_return false;
    }
    // The password rejection text becomes the account's error, and the sign-in fails only when a
    // password was passed.
    if (passwordRejection && password) {
        m_error = passwordRejection;
        Q_EMIT changed();
        co_return false;
    }
    co_return true;
}

QCoro::Task<MacCodeRequestResult> FakeSignInAccount::codeRequestResult(MacContact contact, QString value,
                                                                       QString purpose)
{
    codeRequests.append({contact, value, purpose});
    co_await waitWhileHeld();
    // An empty queue answers sent(); otherwise the queued results are used in order, one per
    // request.
    if (codeReplies.empty())
        co_return MacCodeRequestResult::sent();
    const MacCodeRequestResult reply = codeReplies.front();
    codeReplies.pop_front();
    co_return reply;
}

} // namespace veltrano::test
