#pragma once

#include "SignInModel.h"

#include <QString>

namespace veltrano::signin {

// The texts the sign-in form shows, as pure functions of the model's state.

// "登录 / 注册", "密码登录", "找回密码"; in the code stage "输入验证码" (reset) or "输入邮箱验证码"…
QString formTitle(SignInModel::Mode mode, const std::optional<SignInModel::Challenge> &verifying);
// "邮箱验证码" / "短信验证码".
QString codeKindLabel(MacContact contact);
// The entry block's label above the address field: "邮箱地址" / "手机号".
QString addressLabel(MacContact contact);
// The explanatory line of the entry stage.
QString entryHint(SignInModel::Mode mode, MacContact contact, bool logoutNeedsSignIn);
// "使用密码登录", or "使用邮箱验证码登录" / "使用短信验证码登录" in password mode.
QString otherModeTitle(SignInModel::Mode mode, MacContact contact);
// The mode the other-mode link selects.
SignInModel::Mode otherMode(SignInModel::Mode mode);
// The input-error row's text.
QString inputErrorText(SignInModel::Field field, MacContact contact);
// "更换邮箱" / "更换手机号".
QString changeContactTitle(MacContact contact);
// "验证码已发送至 …", "已发送至 …" (reset) or the contact label and the address when not sent.
QString sentToLine(const SignInModel::Challenge &challenge, bool sent, SignInModel::Mode mode);
// "输入 6 位邮箱验证码" / "输入 6 位短信验证码".
QString codeFieldAccessibleName(MacContact contact);
// "验证码不正确或已过期，请检查后重试。"
QString codeRejectionText();

// The code stage's status row.
struct StatusRow {
    enum class Left { none, plain, expiredWarning, expiredMuted };
    enum class Right { none, countdown, resendLink };
    Left left = Left::none;
    QString leftText;
    Right right = Right::none;
    QString rightText; // the countdown ("42 秒后可重发") or the resend link's title
    bool operator==(const StatusRow &) const = default;
};
StatusRow statusRow(SignInModel::Mode mode, bool expired, bool sent, int seconds);

} // namespace veltrano::signin
