/*
 * Builds the sign-in form's strings as stateless functions of mode, contact and stage, which the
 * form calls again on each change and tick. Titles in the code stage follow the contact of the
 * challenge being verified. The entry hint depends on the mode and on whether a logout needs the
 * original account. statusRow turns the form's expired, sent and seconds values into the code
 * stage's left message and its right countdown or resend link.
 */
#include "SignInTexts.h"

namespace veltrano::signin {

using Mode = SignInModel::Mode;

QString codeKindLabel(MacContact contact)
{
    return contact == MacContact::email ? QStringLiteral("邮箱验证码") : QStringLiteral("短信验证码");
}

QString formTitle(Mode mode, const std::optional<SignInModel::Challenge> &verifying)
{
    // In the code stage the title follows the verifying challenge's contact, not the contact
    // currently selected.
    if (verifying) {
        if (mode == Mode::reset)
            return QStringLiteral("输入验证码");
        return QStringLiteral("输入") + codeKindLabel(verifying->contact);
    }
    switch (mode) {
    case Mode::code: return QStringLiteral("登录 / 注册");
    case Mode::password: return QStringLiteral("密码登录");
    case Mode::reset: return QStringLiteral("找回密码");
    }
    // Reached only with a value outside the enum, and it yields an empty title.
    return {};
}

QString addressLabel(MacContact contact)
{
    return contact == MacContact::email ? QStringLiteral("邮箱地址") : QStringLiteral("手机号");
}

QString entryHint(Mode mode, MacContact contact, bool logoutNeedsSignIn)
{
    const QString kind = label(contact);
    // A pending logout that needs the original account replaces the mode-specific hint in every
    // mode.
    if (logoutNeedsSignIn)
        return QStringLiteral("请使用原账号绑定的") + kind + QStringLiteral("。");
    switch (mode) {
    case Mode::code:
        return QStringLiteral("未注册的") + kind + QStringLiteral("验证成功后，将自动创建账号。");
    case Mode::password: return QStringLiteral("使用") + kind + QStringLiteral("和密码登录你的账号。");
    case Mode::reset: return QStringLiteral("验证") + kind + QStringLiteral("后，即可设置新密码。");
    }
    return {};
}

Mode otherMode(Mode mode)
{
    // Only password mode maps to code mode, so both code and reset map to password.
    return mode == Mode::password ? Mode::code : Mode::password;
}

QString otherModeTitle(Mode mode, MacContact contact)
{
    if (mode == Mode::password)
        return QStringLiteral("使用") + codeKindLabel(contact) + QStringLiteral("登录");
    return QStringLiteral("使用密码登录");
}

QString inputErrorText(SignInModel::Field field, MacContact contact)
{
    // Every field except the password, including the code and the confirmation, gets the address
    // message for the contact.
    if (field == SignInModel::Field::password)
        return QStringLiteral("请输入密码。");
    return contact == MacContact::email ? QStringLiteral("请输入有效的邮箱地址。")
                                        : QStringLiteral("请输入有效的手机号。");
}

QString changeContactTitle(MacContact contact)
{
    return QStringLiteral("更换") + label(contact);
}

QString sentToLine(const SignInModel::Challenge &challenge, bool sent, Mode mode)
{
    QString prefix = label(challenge.contact);
    // Without a known expiry the line starts with the contact label instead of the sent wording.
    // The address is masked either way.
    if (sent)
        prefix = mode == Mode::reset ? QStringLiteral("已发送至") : QStringLiteral("验证码已发送至");
    return prefix + u' ' + maskedAddress(challenge.contact, challenge.address);
}

QString codeFieldAccessibleName(MacContact contact)
{
    return QStringLiteral("输入 6 位") + codeKindLabel(contact);
}

QString codeRejectionText()
{
    return QStringLiteral("验证码不正确或已过期，请检查后重试。");
}

StatusRow statusRow(Mode mode, bool expired, bool sent, int seconds)
{
    StatusRow row;
    const bool reset = mode == Mode::reset;
    // For example, in code mode with a code that has expired and no seconds left, the row shows
    // the warning and no right element. The same inputs in reset mode show the muted text and the
    // resend link.
    if (expired && !reset) {
        row.left = StatusRow::Left::expiredWarning;
        row.leftText = QStringLiteral("验证码已过期，请重新获取。");
    } else if (expired) {
        row.left = StatusRow::Left::expiredMuted;
        row.leftText = QStringLiteral("验证码已过期");
    } else if (sent) {
        row.left = StatusRow::Left::plain;
        row.leftText = QStringLiteral("10 分钟内有效");
    } else if (!reset) {
        row.left = StatusRow::Left::plain;
        row.leftText = QStringLiteral("未收到验证码？");
    }
    // A running countdown takes the right side in every mode, even when the code has expired.
    if (seconds > 0) {
        row.right = StatusRow::Right::countdown;
        row.rightText = QString::number(seconds) + QStringLiteral(" 秒后可重发");
    } else if (!(expired && !reset)) {
        row.right = StatusRow::Right::resendLink;
        row.rightText = reset ? QStringLiteral("重新发送验证码") : QStringLiteral("重新发送");
    }
    return row;
}

} // namespace veltrano::signin
