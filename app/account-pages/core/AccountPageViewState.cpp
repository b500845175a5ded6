/*
 * Builds the account page's display state and its confirmation sheets from the signed-in account
 * and the controller snapshot. contactRow derives each contact method's row, including its bound
 * flag, value text and accessible names, from that method's one label. The password section
 * follows from which methods are bound, and the enabled flags follow from the snapshot's busy and
 * logout state.
 */
#include "app/account-pages/core/AccountPageViewState.h"

namespace veltrano {

namespace {

ContactRowState contactRow(MacContact contact, const std::optional<QString> &value, bool canUnlink)
{
    ContactRowState row;
    row.contact = contact;
    row.label = label(contact);
    row.bound = value.has_value();
    row.valueText = value.value_or(QStringLiteral("未绑定"));
    // An unbound row never offers unlinking, whatever the caller passes.
    row.canUnlink = row.bound && canUnlink;
    row.changeAccessibleName = QStringLiteral("更换") + row.label;
    row.unlinkAccessibleName = QStringLiteral("解除") + row.label + QStringLiteral("绑定");
    row.bindTitle = QStringLiteral("绑定") + row.label;
    return row;
}

} // namespace

AccountPageViewState AccountPageViewState::of(const MacAccount &signedIn,
                                              const AccountPageSource::Snapshot &account)
{
    AccountPageViewState state;
    state.name = signedIn.displayName();
    // An unlink is never offered for the only bound method.
    const bool canUnlink = signedIn.email && signedIn.phone;
    state.email = contactRow(MacContact::email, signedIn.email, canUnlink);
    state.phone = contactRow(MacContact::phone, signedIn.phone, canUnlink);
    // With neither email nor phone bound there is no password button; passwordButton stays empty
    // and only the hint text is set.
    state.passwordHasButton = signedIn.email || signedIn.phone;
    if (state.passwordHasButton) {
        state.passwordStatus = signedIn.hasPassword ? QStringLiteral("已设置") : QStringLiteral("未设置");
        state.passwordButton = signedIn.hasPassword ? QStringLiteral("更改密码") : QStringLiteral("设置密码");
    } else {
        state.passwordStatus = QStringLiteral("绑定邮箱或手机号后可设置");
    }
    state.cardEnabled = !account.isWorking;
    // The switch is also locked while a logout is pending, not only while the controller is busy.
    state.switchEnabled = !account.isWorking && !account.logoutPending;
    return state;
}

ConfirmationTexts signOutConfirmation()
{
    return {QStringLiteral("退出 Veltrano 账号？"),
            QStringLiteral("这台 Mac 将从当前账号的设备列表移除，现有连接会断开。"),
            QStringLiteral("退出登录"), QStringLiteral("rectangle.portrait.and.arrow.right")};
}

ConfirmationTexts unlinkConfirmation(MacContact contact)
{
    return {QStringLiteral("解除") + label(contact) + QStringLiteral("绑定？"),
            QStringLiteral("解除绑定后，该方式无法登录当前账号。"), QStringLiteral("解除绑定"),
            QStringLiteral("personalhotspot.slash")};
}

} // namespace veltrano
