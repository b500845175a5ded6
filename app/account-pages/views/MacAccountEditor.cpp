/*
 * Builds and drives the sheet that edits one contact, proven by a one-time code, or the password.
 * Typed text flows from each line edit into m_fields. render() then derives an
 * AccountEditorViewState from those fields and the account snapshot, and applies only the
 * properties that changed. A RenderScheduler also re-renders on every account change. Sending a
 * code and saving run as view tasks, and their replies are ignored once done() has marked the
 * sheet dismissed.
 */
#include "app/account-pages/views/MacAccountEditor.h"

#include "ui/ButtonStyles.h"
#include "ui/FocusRing.h"
#include "ui/RenderScheduler.h"
#include "ui/Sheet.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/WidgetUpdates.h"

#include "ui/ViewTask.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano {

namespace {

constexpr int kWidth = 375;

QLineEdit *field(const QString &name, const QString &prompt, QWidget *parent)
{
    // The placeholder doubles as the accessible name, since no visible label sits beside the
    // field.
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setFont(ui::font(ui::TextStyle::body));
    edit->setPlaceholderText(prompt);
    edit->setAccessibleName(prompt);
    ui::addFocusRing(edit, ui::kControlRadius);
    return edit;
}

// What the field holds, for input methods (Linux has no autofill of addresses or passwords).
void describeContactField(QLineEdit *edit, MacContact contact)
{
    // Any contact other than email gets dialable-only hints.
    edit->setInputMethodHints(contact == MacContact::email ? Qt::ImhEmailCharactersOnly
                                                           : Qt::ImhDialableCharactersOnly);
}

QLineEdit *passwordField(const QString &name, const QString &prompt, QWidget *parent)
{
    auto *edit = field(name, prompt, parent);
    edit->setEchoMode(QLineEdit::Password);
    // Hidden, sensitive and not predicted, so input methods neither show nor learn what is typed.
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    return edit;
}

} // namespace

MacAccountEditor::MacAccountEditor(AccountPageSource &account, std::optional<MacContact> contact,
                                   QWidget *parent)
    : QDialog(parent), m_account(account)
{
    setObjectName(QStringLiteral("accountEditor"));
    // Must be stored before build(), which picks the contact or the password layout from it.
    m_fields.contact = contact;
    build();
    // Created after build() because render() touches the widgets build() makes. renderNow() fills
    // them before present() opens the sheet.
    m_scheduler = new ui::RenderScheduler(this, [this] { render(); });
    m_scheduler->watch(&m_account, &AccountPageSource::changed);
    m_scheduler->renderNow();
}

MacAccountEditor *MacAccountEditor::present(AccountPageSource &account, std::optional<MacContact> contact,
                                            QWidget *parent)
{
    auto *editor = new MacAccountEditor(account, contact, parent);
    ui::openSheet(editor);
    return editor;
}

void MacAccountEditor::build()
{
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(13);

    // Starts empty; render() sets it from the view state.
    m_title = ui::plainLabel({}, this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(ui::systemFont(20, QFont::DemiBold));
    column->addWidget(m_title);

    // Makes a textChanged handler for one QString member of the fields. The handler stores the new
    // text and renders at once, so buttons enable as the user types; for example,
    // edited(&AccountEditorFields::code) writes m_fields.code.
    const auto edited = [this](QString AccountEditorFields::*member) {
        return [this, member](const QString &text) {
            m_fields.*member = text;
            render();
        };
    };
    // Only one of the two layouts is built, so the other layout's field pointers stay null, and
    // render() tests m_send and m_currentPassword before use.
    if (m_fields.contact) {
        m_value = field(QStringLiteral("value"), placeholder(*m_fields.contact), this);
        describeContactField(m_value, *m_fields.contact);
        connect(m_value, &QLineEdit::textChanged, this, edited(&AccountEditorFields::value));
        column->addWidget(m_value);
        auto *codeRow = new QHBoxLayout;
        m_code = field(QStringLiteral("code"), QStringLiteral("验证码"), this);
        connect(m_code, &QLineEdit::textChanged, this, edited(&AccountEditorFields::code));
        codeRow->addWidget(m_code, 1);
        m_send = new QPushButton(this);
        m_send->setObjectName(QStringLiteral("send"));
        ui::makeBordered(m_send);
        connect(m_send, &QPushButton::clicked, this, &MacAccountEditor::sendCode);
        codeRow->addWidget(m_send);
        column->addLayout(codeRow);
    } else {
        m_currentPassword =
            passwordField(QStringLiteral("currentPassword"), QStringLiteral("当前密码"), this);
        connect(m_currentPassword, &QLineEdit::textChanged, this,
                edited(&AccountEditorFields::currentPassword));
        column->addWidget(m_currentPassword);
        m_password =
            passwordField(QStringLiteral("password"), QStringLiteral("新密码（至少 8 个字符）"), this);
        connect(m_password, &QLineEdit::textChanged, this, edited(&AccountEditorFields::password));
        column->addWidget(m_password);
        m_confirmation = passwordField(QStringLiteral("confirmation"), QStringLiteral("确认新密码"), this);
        connect(m_confirmation, &QLineEdit::textChanged, this, edited(&AccountEditorFields::confirmation));
        column->addWidget(m_confirmation);
    }

    m_error = ui::plainLabel({}, this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    ui::tintText(m_error, ui::SystemColor::red);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    ui::makeBordered(m_cancel);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_save = new QPushButton(QStringLiteral("保存"), this);
    m_save->setObjectName(QStringLiteral("save"));
    ui::makeProminent(m_save);
    connect(m_save, &QPushButton::clicked, this, &MacAccountEditor::save);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    // No default button yet; render() wires "保存" the first time it runs.
    ui::wireDefaultButton(this, nullptr);
}

void MacAccountEditor::renderNow()
{
    m_scheduler->renderNow();
}

void MacAccountEditor::render()
{
    const AccountPageSource::Snapshot snapshot = m_account.snapshot();
    // No signed-in account counts as having no password.
    const bool hasPassword = snapshot.account && snapshot.account->hasPassword;
    const AccountEditorViewState state =
        AccountEditorViewState::of(m_fields, hasPassword, snapshot.isWorking, snapshot.error);
    // An equal state means nothing to apply, and the height is not recomputed either.
    if (m_shown == state)
        return;
    ui::setTextIfChanged(m_title, state.title);
    setWindowTitle(state.title);
    if (m_send) {
        ui::setTextIfChanged(m_send, state.sendTitle);
        ui::setEnabledIfChanged(m_send, state.sendEnabled);
    }
    if (m_currentPassword)
        ui::setVisibleIfChanged(m_currentPassword, state.asksCurrentPassword);
    ui::setVisibleIfChanged(m_error, state.error.has_value());
    ui::setTextIfChanged(m_error, state.error.value_or(QString()));
    ui::setEnabledIfChanged(m_save, state.saveEnabled);
    // Return reaches "保存" only while it can save; no other button takes it.
    if (!m_shown || m_shown->saveEnabled != state.saveEnabled)
        ui::wireDefaultButton(this, state.saveEnabled ? m_save : nullptr);
    m_shown = state;
    // A fixed width; the height follows the content (the error text wraps).
    layout()->activate();
    QLayout *column = layout();
    // With the wrapping error label, the layout reports height-for-width, so the height is asked
    // for at the fixed 375 width; otherwise the size hint's height is used.
    setFixedHeight(column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth)
                                               : column->totalSizeHint().height());
}

void MacAccountEditor::sendCode()
{
    // Drops clicks before the first render, while the shown state disables sending, or in the
    // password editor, which has no contact.
    if (!m_fields.contact || !m_shown || !m_shown->sendEnabled)
        return;
    // Copied now so that sentTo records the value the code was requested for, even if the field is
    // edited while the request runs.
    const QString value = m_fields.value;
    ui::runViewTask<bool>(m_account.requestCode(*m_fields.contact, value, QStringLiteral("link")), this,
                          [this, value](bool sent) {
                              // A failed send, or a reply after the sheet closed, leaves the
                              // fields as they are.
                              if (!sent || m_dismissed)
                                  return;
                              m_fields.sentTo = value;
                              render();
                          });
}

void MacAccountEditor::save()
{
    if (!m_shown || !m_shown->saveEnabled)
        return;
    // An immediately invoked lambda picks the task by mode. Contact saving sends the value and the
    // code; password saving sends the current password only when the account already has one, and
    // std::nullopt otherwise.
    QCoro::Task<bool> saving = [this] {
        if (m_fields.contact)
            return m_account.saveContact(*m_fields.contact, m_fields.value, m_fields.code);
        const AccountPageSource::Snapshot snapshot = m_account.snapshot();
        const bool hasPassword = snapshot.account && snapshot.account->hasPassword;
        return m_account.savePassword(
            m_fields.password, hasPassword ? std::optional<QString>(m_fields.currentPassword) : std::nullopt);
    }();
    ui::runViewTask<bool>(std::move(saving), this, [this](bool saved) {
        // Closes the sheet only on success; on failure it stays open with its fields intact.
        if (saved && !m_dismissed)
            accept();
    });
}

void MacAccountEditor::done(int result)
{
    // A reply that arrives after the sheet closed changes nothing.
    m_dismissed = true;
    QDialog::done(result);
}

} // namespace veltrano
