/*
 * Assembles the whole sign-in column (title and forgot-password link, the entry block or the code
 * stage, the input error, the primary button and the secondary links) and keeps it in step with
 * SignInModel. Model and account change signals reach a RenderScheduler, which calls render();
 * render() sets every row from the model and then applyFocus() moves keyboard focus to the model's
 * focused field. Focus also flows the other way: eventFilter on the watched line edits reports
 * focus gains and losses to the model. The model's ticking is started on show and stopped on hide
 * and in the destructor.
 */
#include "SignInForm.h"

#include "SignInCodeStage.h"
#include "SignInControls.h"
#include "SignInEntryBlock.h"
#include "SignInPalette.h"
#include "app/account-pages/core/SignInTexts.h"
#include "ui/Accessibility.h"
#include "ui/Colors.h"
#include "ui/RenderScheduler.h"
#include "ui/WidgetUpdates.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

namespace veltrano {

using namespace signin;
using Field = SignInModel::Field;
using Mode = SignInModel::Mode;

SignInForm::SignInForm(SignInModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_scheduler(new ui::RenderScheduler(this, [this] { render(); }))
{
    setObjectName(QStringLiteral("signInForm"));
    // Always light, on white, in the sign-in ink.
    QPalette colors = ui::standardPalette(ui::Appearance::light);
    colors.setColor(QPalette::Window, Qt::white);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        colors.setColor(role, palette::ink);
    setPalette(colors);
    setFont(signInFont(14));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_titleRow = new QWidget(this);
    m_titleRow->setFixedHeight(38);
    auto *titleLayout = new QHBoxLayout(m_titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(0);
    m_title = new QLabel(m_titleRow);
    m_title->setObjectName(QStringLiteral("signInTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(signInFont(26, QFont::Bold));
    ui::markHeading(m_title);
    titleLayout->addWidget(m_title, 0, Qt::AlignTop);
    titleLayout->addStretch(1);
    m_forgotPassword = new SignInTextLink(QStringLiteral("忘记密码？"), 12, QFont::Normal, m_titleRow);
    m_forgotPassword->setObjectName(QStringLiteral("forgotPasswordLink"));
    titleLayout->addWidget(m_forgotPassword, 0, Qt::AlignTop);
    column->addWidget(m_titleRow);

    auto *stage = new QWidget(this);
    auto *stageLayout = new QVBoxLayout(stage);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    stageLayout->setSpacing(0);
    m_entry = new SignInEntryBlock(model, this, stage);
    m_entry->setObjectName(QStringLiteral("entryBlock"));
    m_codeStage = new SignInCodeStage(model, stage);
    m_codeStage->setObjectName(QStringLiteral("codeStage"));
    stageLayout->addWidget(m_entry);
    stageLayout->addWidget(m_codeStage);
    // No space above the stage; the entry block and code stage set their own spacing.
    m_stageRow = new SignInFormRow(stage, 0, this);
    column->addWidget(m_stageRow);

    m_inputError = new SignInAlert(this);
    m_inputError->setObjectName(QStringLiteral("inputError"));
    m_inputErrorRow = new SignInFormRow(m_inputError, 10, this);
    column->addWidget(m_inputErrorRow);

    m_primary = new SignInPrimaryButton(this);
    m_primary->setObjectName(QStringLiteral("primaryButton"));
    // Hidden while the region menu is open, its space kept.
    QSizePolicy keepSpace = m_primary->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    m_primary->setSizePolicy(keepSpace);
    m_primaryRow = new SignInFormRow(m_primary, 16, this);
    column->addWidget(m_primaryRow);

    m_haveCode = new SignInTextLink(QStringLiteral("已有验证码"), 13, QFont::Normal, this);
    m_haveCode->setObjectName(QStringLiteral("haveCodeLink"));
    m_haveCodeRow = new SignInFormRow(m_haveCode, 14, this, Qt::AlignHCenter);
    column->addWidget(m_haveCodeRow);

    m_otherMode = makeOtherModeLink(this);
    m_otherModeRow = new SignInFormRow(m_otherMode, 20, this, Qt::AlignHCenter);
    column->addWidget(m_otherModeRow);

    m_phoneHint = makePhoneAccountHint(model, this);
    m_phoneHintRow = new SignInFormRow(m_phoneHint, 21, this);
    column->addWidget(m_phoneHintRow);
    column->addStretch(1);

    // Return in a field is the primary button's, wired here rather than left to a default button;
    // a focused button or link takes Return for itself.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, &SignInForm::activateDefault);
    }
    // Escape is the form's only while the region menu is open.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Disabled at first; render() enables it only while the region menu is open, so otherwise
    // Escape reaches whoever else handles it.
    m_escape->setEnabled(false);
    connect(m_escape, &QShortcut::activated, this, [this] { m_model.closeCountryMenu(); });

    connect(m_forgotPassword, &QAbstractButton::clicked, this, [this] { m_model.select(Mode::reset); });
    connect(m_primary, &QAbstractButton::clicked, this, [this] { m_model.submit(); });
    connect(m_haveCode, &QAbstractButton::clicked, this, [this] { m_model.showCode(m_model.challenge()); });
    connect(static_cast<SignInTextLink *>(m_otherMode), &QAbstractButton::clicked, this,
            [this] { m_model.select(otherMode(m_model.mode())); });

    // Inputs are matched by the object names the entry block and code stage give them; an input
    // with any other name is not watched, and its focus never reaches the model.
    for (auto *input : m_entry->findChildren<QLineEdit *>()) {
        if (input->objectName() == QLatin1String("emailInput") ||
            input->objectName() == QLatin1String("phoneInput"))
            watchFocus(input, Field::address);
        else if (input->objectName() == QLatin1String("passwordInput"))
            watchFocus(input, Field::password);
    }
    for (auto *input : m_codeStage->findChildren<QLineEdit *>()) {
        if (input->objectName() == QLatin1String("codeInput"))
            watchFocus(input, Field::code);
        else if (input->objectName() == QLatin1String("newPasswordInput"))
            watchFocus(input, Field::password);
        else if (input->objectName() == QLatin1String("confirmationInput"))
            watchFocus(input, Field::confirmation);
    }

    // Both the model and its account trigger a render; the direct render() call fills the form
    // before it is first shown.
    m_scheduler->watch(&model, &SignInModel::changed);
    m_scheduler->watch(&model.account(), &SignInAccount::changed);
    render();
}

SignInForm::~SignInForm()
{
    // The model is held by reference and may outlive the form, so its ticking is stopped here as
    // well as on hide.
    m_model.stopTicking();
}

void SignInForm::watchFocus(QLineEdit *input, Field field)
{
    // A null or already-watched input is ignored, so each input gets the filter and a field only
    // once.
    if (!input || m_fields.contains(input))
        return;
    m_fields.insert(input, field);
    input->installEventFilter(this);
}

void SignInForm::renderNow()
{
    m_scheduler->renderNow();
}

void SignInForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Ticking restarts on every show, and the form is rendered at once instead of waiting for the
    // scheduler.
    m_model.startTicking();
    renderNow();
}

void SignInForm::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_model.stopTicking();
}

bool SignInForm::eventFilter(QObject *watched, QEvent *event)
{
    const auto found = m_fields.constFind(watched);
    // Focus events raised while render() is hiding or showing widgets are ignored, so a widget
    // losing focus because it was hidden does not rewrite the model's focus mid-render.
    if (found != m_fields.cend() && !m_rendering) {
        if (event->type() == QEvent::FocusIn) {
            m_model.setFocus(*found);
        } else if (event->type() == QEvent::FocusOut) {
            // Focus is cleared only if the model still marks this same field, so a late FocusOut
            // cannot undo a focus the model has already moved elsewhere.
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            // The window losing the focus or a popup opening keeps the field's focus.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
                m_model.focus() == *found)
                m_model.setFocus(std::nullopt);
        }
    }
    return QWidget::eventFilter(watched, event);
}

QLineEdit *SignInForm::inputFor(std::optional<Field> field) const
{
    if (!field)
        return nullptr;
    // The same field name resolves to different inputs depending on the stage; a null field gives
    // null.
    return m_model.isCodeStage() ? m_codeStage->inputFor(*field) : m_entry->inputFor(*field);
}

void SignInForm::render()
{
    m_rendering = true;
    const SignInModel::FormState form = m_model.form();
    const SignInAccount &account = m_model.account();
    const Mode mode = m_model.mode();
    const bool codeStage = m_model.isCodeStage();
    const bool menuOpen = m_model.countryMenuExpanded();

    // The whole form is disabled while the account is working.
    ui::setEnabledIfChanged(this, !account.isWorking());

    ui::setTextIfChanged(m_title, formTitle(mode, m_model.verifying()));
    ui::setVisibleIfChanged(m_forgotPassword, mode == Mode::password && !account.logoutNeedsSignIn());

    ui::setVisibleIfChanged(m_entry, !codeStage);
    ui::setVisibleIfChanged(m_codeStage, codeStage);
    m_entry->render();
    m_codeStage->render(form);

    const auto inputError = m_model.inputError();
    // The text first: the alert is announced with it as it comes on screen.
    if (inputError)
        m_inputError->setText(inputErrorText(*inputError, m_model.contact()));
    ui::setVisibleIfChanged(m_inputErrorRow, inputError.has_value());

    // Space above the primary button: 16 for code mode entry, 21 for password mode, 20 for reset,
    // and in the code stage 18 when an inline rejection shows and the code has not expired, else
    // 24.
    int primaryTop = 16;
    if (codeStage)
        primaryTop = m_model.showsInlineCodeRejection() && !form.expired ? 18 : 24;
    else if (mode == Mode::password)
        primaryTop = 21;
    else if (mode == Mode::reset)
        primaryTop = 20;
    m_primaryRow->setSpaceAbove(primaryTop);
    ui::setTextIfChanged(m_primary, form.primary.title);
    // While the region menu is open the button is disabled and hidden; its retained size keeps the
    // rows below from moving up.
    ui::setEnabledIfChanged(m_primary, form.primary.enabled && !menuOpen);
    ui::setVisibleIfChanged(m_primary, !menuOpen);

    // The have-code link shows only on the entry stage, outside password mode, while the countdown
    // is above zero and form.sent is false.
    ui::setVisibleIfChanged(m_haveCodeRow,
                            !codeStage && mode != Mode::password && form.seconds > 0 && !form.sent);

    auto *otherModeLink = static_cast<SignInTextLink *>(m_otherMode);
    ui::setTextIfChanged(otherModeLink, otherModeTitle(mode, m_model.contact()));
    // The link's size hint depends on its text, so the layout is told to requery it after a text
    // change.
    otherModeLink->updateGeometry();
    // 26 px outside code mode; in code mode 22 on the code stage and 20 on the entry stage.
    m_otherModeRow->setSpaceAbove(mode != Mode::code ? 26 : (codeStage ? 22 : 20));

    ui::setVisibleIfChanged(m_phoneHintRow, !codeStage && mode == Mode::code &&
                                                m_model.contact() == MacContact::phone &&
                                                !account.logoutNeedsSignIn());
    m_escape->setEnabled(menuOpen);
    m_rendering = false;
    // Called after m_rendering is cleared, so the FocusIn it causes reaches the model, which
    // already marks that same field.
    applyFocus();
}

// With a target, focuses it only if it is not already focused and is enabled and not hidden.
// Without one, clears focus only from a watched input, so a focused button or link keeps its
// focus.
void SignInForm::applyFocus()
{
    QLineEdit *target = inputFor(m_model.focus());
    QWidget *current = window()->focusWidget();
    if (target) {
        if (current != target && target->isEnabled() && !target->isHidden())
            target->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (current && m_fields.contains(current))
        current->clearFocus();
}

// Repeats the primary button's enabling rules, but reads them from the model at the moment of the
// keypress.
void SignInForm::activateDefault()
{
    // Judged on the model, not on the last render: a paste and Return may come in one turn.
    if (isEnabled() && !m_model.account().isWorking() && !m_model.countryMenuExpanded() &&
        m_model.form().primary.enabled)
        m_model.submit();
}

} // namespace veltrano
