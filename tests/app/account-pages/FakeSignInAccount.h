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
    bool claimPending() const override { return false; }
    bool logoutNeedsSignIn() const override { return logoutNeeded; }

    void clearSignInFeedback() override;
    QCoro::Task<bool> signIn(MacContact contact, QString value, std::optional<QString> code,
                             std::optional<QString> password, bool reset) override;
    QCoro::Task<MacCodeRequestResult> codeRequestResult(MacContact contact, QString value,
                                                        QString purpose) override;
    QCoro::Task<void> retryDeviceClaim() override { co_return; }

    void setWorking(bool value);
    void setError(std::optional<QString> text);
    void setInvalidSignInCode(bool value);

    bool working = false;
    bool logoutNeeded = false;
    bool rejectCodes = false;
    int feedbackClears = 0;
    std::deque<MacCodeRequestResult> codeReplies;
    QList<CodeRequest> codeRequests;
    QList<SignInCall> signIns;

private:
    std::optional<QString> m_error;
    std::optional<QString> m_notice;
    bool m_invalidSignInCode = false;
};

} // namespace veltrano::test
