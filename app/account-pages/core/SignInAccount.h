#pragma once

#include "app/account/types/MacCodeRequestResult.h"
#include "app/account/types/MacContact.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace veltrano {

// What the sign-in screen reads and calls of the account controller; tests drive the screen with
// a fake, the application with LiveSignInAccount. changed() whenever any of the values changes.
class SignInAccount : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isWorking() const = 0;
    virtual std::optional<QString> error() const = 0;
    virtual std::optional<QString> notice() const = 0;
    virtual bool invalidSignInCode() const = 0;
    virtual bool claimPending() const = 0;
    virtual bool logoutNeedsSignIn() const = 0;

    virtual void clearSignInFeedback() = 0;
    // Both publish their failures themselves (error, invalidSignInCode).
    virtual QCoro::Task<bool> signIn(MacContact contact, QString value, std::optional<QString> code,
                                     std::optional<QString> password, bool reset) = 0;
    virtual QCoro::Task<MacCodeRequestResult> codeRequestResult(MacContact contact, QString value,
                                                                QString purpose) = 0;
    virtual QCoro::Task<void> retryDeviceClaim() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace veltrano
