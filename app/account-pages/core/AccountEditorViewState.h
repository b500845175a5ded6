#pragma once

#include "app/account/types/MacContact.h"

#include <QString>

#include <optional>

namespace veltrano {

// The account editor's typed texts: the contact editor uses value, code and sentTo, the password
// editor the three passwords.
struct AccountEditorFields {
    std::optional<MacContact> contact; // none: the password editor
    QString value;
    QString code;
    QString currentPassword;
    QString password;
    QString confirmation;
    std::optional<QString> sentTo; // the exact value the last successful code request was for

    bool operator==(const AccountEditorFields &) const = default;
};

// What the editor shows, from its texts and the account controller's state.
struct AccountEditorViewState {
    QString title;
    bool asksCurrentPassword = false;
    QString sendTitle;
    bool sendEnabled = false;
    bool canSave = false;
    bool saveEnabled = false;
    std::optional<QString> error;

    bool operator==(const AccountEditorViewState &) const = default;

    // `hasPassword`: an account is signed in and has a password.
    static AccountEditorViewState of(const AccountEditorFields &fields, bool hasPassword, bool isWorking,
                                     const std::optional<QString> &error);
};

// Characters as the user sees them (grapheme clusters), not UTF-16 units.
int userPerceivedLength(const QString &text);
bool canSave(const AccountEditorFields &fields, bool hasPassword);

} // namespace veltrano
