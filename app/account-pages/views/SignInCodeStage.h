#pragma once

#include "app/account-pages/core/SignInModel.h"

#include <QWidget>

class QLabel;
class QLineEdit;

namespace veltrano::signin {

class SignInAlert;
class SignInCodeField;
class SignInFormRow;
class SignInPasswordField;
class SignInTextLink;

// The code stage: the sent-to line with the change-contact link, the six-box code field, the
// status row (validity, countdown or resend link), the rejection message and, in reset mode, the
// new password and its confirmation.
class SignInCodeStage : public QWidget {
    Q_OBJECT
public:
    explicit SignInCodeStage(SignInModel &model, QWidget *parent = nullptr);

    void render(const SignInModel::FormState &form);
    // The input that holds the focus of `field` in the code stage, or null.
    QLineEdit *inputFor(SignInModel::Field field) const;

private:
    SignInModel &m_model;
    SignInFormRow *m_sentRow;
    QWidget *m_sentToLine;
    SignInTextLink *m_changeContact;
    SignInFormRow *m_codeRow;
    SignInCodeField *m_codeField;
    SignInFormRow *m_statusRow;
    QWidget *m_status;
    QLabel *m_statusLeft;
    QLabel *m_countdown;
    SignInTextLink *m_resend;
    SignInFormRow *m_rejectionRow;
    SignInAlert *m_rejection;
    SignInFormRow *m_newPasswordRow;
    SignInPasswordField *m_newPassword;
    SignInFormRow *m_confirmationRow;
    SignInPasswordField *m_confirmation;
};

} // namespace veltrano::signin
