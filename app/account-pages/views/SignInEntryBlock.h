#pragma once

#include "app/account-pages/core/SignInModel.h"

#include <QWidget>

class QLabel;
class QAbstractButton;
class QLineEdit;

namespace veltrano::signin {

class SignInFormRow;
class SignInPasswordField;
class SignInPhoneField;
class SignInSymbolField;
class SignInTextLink;

// The region menu under the phone field: a raised child frame with a drop shadow, laid over the
// rows beneath. It takes no focus, so the Escape key and typing stay with the form.
class SignInRegionMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOffset = 50; // below the field's top edge

    explicit SignInRegionMenu(QWidget *parent = nullptr);
    QAbstractButton *regionRow() const { return m_row; }
    void setRegionSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QAbstractButton *m_row;
};

// The entry stage's block: in code mode the method picker, the address label, the address field
// and the hint; in password mode the hint, the address field and the password field; in reset
// mode the hint and the address field. The region menu is a child of `overlayParent` (the form), so
// that it covers the rows beneath the phone field.
class SignInEntryBlock : public QWidget {
    Q_OBJECT
public:
    SignInEntryBlock(SignInModel &model, QWidget *overlayParent, QWidget *parent = nullptr);

    void render();
    // The input that holds the focus of `field` in the entry stage, or null.
    QLineEdit *inputFor(SignInModel::Field field) const;
    SignInRegionMenu *regionMenu() const { return m_regionMenu; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeRegionMenu();

    SignInModel &m_model;
    QWidget *m_overlayParent;
    SignInFormRow *m_hintAboveRow;
    QLabel *m_hintAbove;
    SignInFormRow *m_pickerRow;
    QWidget *m_picker;
    QAbstractButton *m_emailSegment;
    QAbstractButton *m_phoneSegment;
    SignInFormRow *m_labelRow;
    QLabel *m_label;
    SignInFormRow *m_addressRow;
    SignInSymbolField *m_emailField;
    SignInPhoneField *m_phoneField;
    SignInFormRow *m_hintBelowRow;
    QLabel *m_hintBelow;
    SignInFormRow *m_passwordRow;
    SignInPasswordField *m_passwordField;
    SignInRegionMenu *m_regionMenu;
};

// The link to the other mode ("使用密码登录" / "使用邮箱验证码登录"…) with its chevron.
SignInTextLink *makeOtherModeLink(QWidget *parent = nullptr);
// "已有邮箱账号？先用邮箱登录，再到「账号」绑定手机号。", centred; the link selects e-mail.
QWidget *makePhoneAccountHint(SignInModel &model, QWidget *parent = nullptr);

} // namespace veltrano::signin
