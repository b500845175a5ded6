/*
 * Derives what the account editor shows from its typed fields, whether a password already exists,
 * the busy flag and an error. The contact editor can save once its value and code are non-blank.
 * The password editor needs a long enough new password that matches its confirmation, plus the
 * current password when one is set. of() combines these rules with the busy flag to set the button
 * states.
 */
#include "app/account-pages/core/AccountEditorViewState.h"

#include <QTextBoundaryFinder>

namespace veltrano {

namespace {

// Counted in grapheme clusters through userPerceivedLength, so eight characters outside the BMP
// pass even though they take sixteen UTF-16 units.
constexpr int kMinimumPassword = 8;

} // namespace

int userPerceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool canSave(const AccountEditorFields &fields, bool hasPassword)
{
    if (fields.contact)
        return !fields.value.trimmed().isEmpty() && !fields.code.trimmed().isEmpty();
    return userPerceivedLength(fields.password) >= kMinimumPassword &&
           fields.password == fields.confirmation && (!hasPassword || !fields.currentPassword.isEmpty());
}

AccountEditorViewState AccountEditorViewState::of(const AccountEditorFields &fields, bool hasPassword,
                                                  bool isWorking, const std::optional<QString> &error)
{
    AccountEditorViewState state;
    if (fields.contact)
        state.title = QStringLiteral("验证") + label(*fields.contact);
    else
        state.title = hasPassword ? QStringLiteral("更改密码") : QStringLiteral("设置密码");
    state.asksCurrentPassword = !fields.contact && hasPassword;
    // The send button switches to its resend title only while the last successful request was for
    // exactly the value now typed; any edit to the value switches it back.
    state.sendTitle = fields.sentTo && *fields.sentTo == fields.value ? QStringLiteral("重发验证码")
                                                                      : QStringLiteral("发送验证码");
    state.sendEnabled = !fields.value.trimmed().isEmpty() && !isWorking;
    state.canSave = veltrano::canSave(fields, hasPassword);
    state.saveEnabled = state.canSave && !isWorking;
    state.error = error;
    return state;
}

} // namespace veltrano
