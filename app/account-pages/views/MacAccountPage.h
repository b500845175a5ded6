#pragma once

#include "app/account-pages/core/AccountPageSource.h"
#include "app/account-pages/core/AccountPageViewState.h"
#include "app/account-pages/views/MacAccountEditor.h"
#include "ui/ConfirmationSheet.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace veltrano {

namespace ui {
class MiddleElidedLabel;
class RenderScheduler;
} // namespace ui

// The "登录与安全" page: the signed-in account with switch and sign-out, the e-mail and phone
// rows (bind, change, unlink) and the password row. Changes run in the account editor sheet;
// unlinking and signing out run after a confirmation sheet. It owns only which sheet is open.
class MacAccountPage final : public QWidget {
    Q_OBJECT
public:
    // `account` must outlive the page; `switchAccount` runs on "切换账号".
    MacAccountPage(AccountPageSource &account, MacAccount signedIn, std::function<void()> switchAccount,
                   QWidget *parent = nullptr);
    ~MacAccountPage() override;

    // The workspace hands over the account the controller published after a change.
    void setSignedIn(const MacAccount &signedIn);
    const MacAccount &signedIn() const { return m_signedIn; }

    const std::optional<AccountPageViewState> &shown() const { return m_shown; }
    void renderNow();

    // The open sheets, if any.
    MacAccountEditor *editor() const { return m_editor; }
    ui::MacConfirmationSheet *confirmation() const { return m_confirmation; }

private:
    struct ContactRow {
        QLabel *value = nullptr;
        QPushButton *change = nullptr;
        QPushButton *unlink = nullptr;
        QPushButton *bind = nullptr;
    };

    void build();
    QWidget *buildContactRow(MacContact contact, ContactRow &row);
    void render();
    void renderContact(const ContactRowState &state, ContactRow &row);
    void openEditor(std::optional<MacContact> contact);
    void confirmSignOut();
    void confirmUnlink(MacContact contact);

    AccountPageSource &m_account;
    MacAccount m_signedIn;
    std::function<void()> m_switchAccount;
    ui::RenderScheduler *m_scheduler = nullptr;
    std::optional<AccountPageViewState> m_shown;

    QWidget *m_card = nullptr;
    ui::MiddleElidedLabel *m_name = nullptr;
    QPushButton *m_switch = nullptr;
    QPushButton *m_signOut = nullptr;
    ContactRow m_email;
    ContactRow m_phone;
    QLabel *m_passwordStatus = nullptr;
    QPushButton *m_passwordButton = nullptr;

    QPointer<MacAccountEditor> m_editor;
    QPointer<ui::MacConfirmationSheet> m_confirmation;
};

} // namespace veltrano
