#pragma once

#include "app/account-pages/core/AccountEditorViewState.h"
#include "app/account-pages/core/AccountPageSource.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace veltrano {

namespace ui {
class RenderScheduler;
}

// The sheet that binds or replaces the account's e-mail address or phone number (proven by a
// one-time code sent to it) or sets or changes the password. It keeps only its typed texts and
// the address the last code went to; every request goes to the account controller. "取消" and
// Escape close it without a call; "保存" takes Return only while it is enabled.
class MacAccountEditor final : public QDialog {
    Q_OBJECT
public:
    // `contact` none: the password editor. `account` must outlive the sheet.
    MacAccountEditor(AccountPageSource &account, std::optional<MacContact> contact,
                     QWidget *parent = nullptr);

    // Builds the sheet over `parent`'s window and opens it window-modal; it deletes itself once closed.
    static MacAccountEditor *present(AccountPageSource &account, std::optional<MacContact> contact,
                                     QWidget *parent);

    const AccountEditorFields &fields() const { return m_fields; }
    const std::optional<AccountEditorViewState> &shown() const { return m_shown; }
    void renderNow();

    void done(int result) override;

private:
    void build();
    void render();
    void sendCode();
    void save();

    AccountPageSource &m_account;
    AccountEditorFields m_fields;
    bool m_dismissed = false;
    ui::RenderScheduler *m_scheduler = nullptr;
    std::optional<AccountEditorViewState> m_shown;

    QLabel *m_title = nullptr;
    QLineEdit *m_value = nullptr;
    QLineEdit *m_code = nullptr;
    QPushButton *m_send = nullptr;
    QLineEdit *m_currentPassword = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_confirmation = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace veltrano
