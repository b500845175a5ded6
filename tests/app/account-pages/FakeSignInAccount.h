#pragma once

#include "app/account-pages/core/SignInAccount.h"

#include <QList>

#include <deque>

namespace veltrano::test {

// The account controller's sign-in side in memory: code requests answer from a queue (sent when
// empty), sign-ins succeed unless a code is to be rejected; every call is recorded.
class FakeSignInAccount final : public SignInAccount {
    Q_OBJECT
public:
    struct CodeRequest {
        MacContact contact;
        QString value;
        QString purpose;
    };
    struct SignInCall {
        MacContact contact;
        QString value;
        std::optional<QString> code;
        std::optional<QString> password;
        bool reset;
    };

    bool isWorking() const override { return working; }
    std::optional<QString> error() const override { return m_error; }
    std::optional<QString> notice() const override { return m_notice; }
    bool invalidSignInCode() const override { return m_invalidSignInCode; }
    bool claimPending() const override { return m_claimPending; }
    bool logoutNeedsSignIn() const override { return logoutNeeded; }

    void clearSignInFeedback() override;
    QCoro::Task<bool> signIn(MacContact contact, QString value, std::optional<QString> code,
                             std::optional<QString> password, bool reset) override;
    QCoro::Task<MacCodeRequestResult> codeRequestResult(MacContact contact, QString value,
                                                        QString purpose) override;
    QCoro::Task<void> retryDeviceClaim() override;

    void setWorking(bool value);
    void setError(std::optional<QString> text);
    void setInvalidSignInCode(bool value);
    void setNotice(std::optional<QString> text);
    void setClaimPending(bool value);
    void setLogoutNeeded(bool value);
    // While held, code requests and sign-ins wait until releaseReplies().
    void releaseReplies();

    bool working = false;
    bool logoutNeeded = false;
    bool rejectCodes = false;
    std::optional<QString> passwordRejection; // the account's error after a password sign-in
    int feedbackClears = 0;
    int claimRetries = 0;
    bool holdReplies = false;
    int repliesDelivered = 0; // held requests that went on after a release
    std::deque<MacCodeRequestResult> codeReplies;
    QList<CodeRequest> codeRequests;
    QList<SignInCall> signIns;

Q_SIGNALS:
    void released();

private:
    QCoro::Task<void> waitWhileHeld();

    bool m_claimPending = false;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;
    bool m_invalidSignInCode = false;
};

} // namespace veltrano::test
