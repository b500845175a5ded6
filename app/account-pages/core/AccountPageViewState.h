#pragma once

#include "app/account-pages/core/AccountPageSource.h"
#include "app/account-pages/core/ConfirmationTexts.h"

#include <QString>

#include <optional>

namespace veltrano {

// One contact method's row on the account page.
struct ContactRowState {
    MacContact contact = MacContact::email;
    QString label;     // "邮箱" / "手机号"
    QString valueText; // the bound value, else "未绑定"
    bool bound = false;
    bool canUnlink = false; // "解除绑定" beside "更换"
    QString changeAccessibleName;
    QString unlinkAccessibleName;
    QString bindTitle; // "绑定" + label, for an unbound method

    bool operator==(const ContactRowState &) const = default;
};

// Everything the account page shows, from the signed-in account and the controller's state.
struct AccountPageViewState {
    QString name;
    ContactRowState email;
    ContactRowState phone;
    bool passwordHasButton = false; // else the hint
    QString passwordStatus;         // "已设置" / "未设置", or the hint
    QString passwordButton;         // "更改密码" / "设置密码"
    bool cardEnabled = true;
    bool switchEnabled = true;

    bool operator==(const AccountPageViewState &) const = default;

    static AccountPageViewState of(const MacAccount &signedIn, const AccountPageSource::Snapshot &account);
};

ConfirmationTexts signOutConfirmation();
ConfirmationTexts unlinkConfirmation(MacContact contact);

} // namespace veltrano
