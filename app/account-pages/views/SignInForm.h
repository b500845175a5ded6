#pragma once

#include "app/account-pages/core/SignInModel.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QShortcut;

namespace veltrano {

namespace ui {
class RenderScheduler;
}

namespace signin {
class SignInAlert;
class SignInCodeStage;
class SignInEntryBlock;
class SignInPrimaryButton;
class SignInTextLink;
class SignInFormRow;
} // namespace signin

// The sign-in form column: title row, the entry block or the code stage, the input error, the
// primary button (Return), the have-a-code link, the other-mode link and the phone account hint.
// Renders the model in place (one render per event-loop turn of changed()); runs the model's
// one-second tick while it is shown. Its width is set by the screen (at most 384). Always light.
class SignInForm final : public QWidget {
    Q_OBJECT
public:
    explicit SignInForm(SignInModel &model, QWidget *parent = nullptr);
    ~SignInForm() override;

    SignInModel &model() const { return m_model; }
    // Renders now (first display, tests); otherwise renders follow changed() on the next turn.
    void renderNow();

    signin::SignInPrimaryButton *primaryButton() const { return m_primary; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    // Gives the keyboard focus to the model's field, or takes it from every input.
    void applyFocus();
    void activateDefault();
    QLineEdit *inputFor(std::optional<SignInModel::Field> field) const;
    void watchFocus(QLineEdit *input, SignInModel::Field field);

    SignInModel &m_model;
    ui::RenderScheduler *m_scheduler;

    QWidget *m_titleRow;
    QLabel *m_title;
    signin::SignInTextLink *m_forgotPassword;
    signin::SignInFormRow *m_stageRow;
    signin::SignInEntryBlock *m_entry;
    signin::SignInCodeStage *m_codeStage;
    signin::SignInFormRow *m_inputErrorRow;
    signin::SignInAlert *m_inputError;
    signin::SignInFormRow *m_primaryRow;
    signin::SignInPrimaryButton *m_primary;
    signin::SignInFormRow *m_haveCodeRow;
    signin::SignInTextLink *m_haveCode;
    signin::SignInFormRow *m_otherModeRow;
    QWidget *m_otherMode;
    signin::SignInFormRow *m_phoneHintRow;
    QWidget *m_phoneHint;
    QShortcut *m_escape;
    QHash<QObject *, SignInModel::Field> m_fields;
    // While a render shows, hides or disables inputs, Qt moves the focus on its own: ignored.
    bool m_rendering = false;
};

} // namespace veltrano
