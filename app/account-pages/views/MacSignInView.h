#pragma once

#include "app/account-pages/core/SignInAccount.h"
#include "app/account-pages/core/SignInModel.h"
#include "app/account-pages/core/SignInScreenViewState.h"
#include "platform/Clock.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace veltrano {

class MacWelcomeArtwork;
class SignInForm;

namespace ui {
class RenderScheduler;
class UnreadDot;
} // namespace ui

namespace signin {
class SignInNoticeRow;
}

// The sign-in screen: the welcome artwork beside a scrolling column with the logout notice, the
// form, the device-claim retry, the cancel-switch button and the two feedback rows, and the
// more-options menu over the column's top-trailing corner. Always light, whatever the system's
// appearance. The form runs the one-second timeline while the screen is shown. The window sets its inputs
// after construction and may change them at any time.
class MacSignInView final : public QWidget {
    Q_OBJECT
public:
    // Appends the caller's items to the more-options menu each time it opens.
    using Navigation = std::function<void(QMenu &menu)>;

    // `account` and `clock` must outlive the screen.
    explicit MacSignInView(SignInAccount &account, Clock &clock = SystemClock::instance(),
                           QWidget *parent = nullptr);
    ~MacSignInView() override;

    // Inputs.
    void setHostMessage(const std::optional<QString> &message);
    void setHostNotice(const std::optional<QString> &notice);
    // Empty: no cancel-switch button.
    void setCancelSwitch(std::function<void()> action);
    void setHasUnreadUpdate(bool unread);
    void setNavigation(Navigation navigation);

    SignInModel &model() { return m_model; }
    SignInForm *form() const { return m_form; }
    QToolButton *moreOptionsButton() const { return m_moreOptions; }
    QMenu *moreOptionsMenu() const { return m_menu; }
    // The layout the screen applies at its present size and state.
    signin::ScreenLayout currentLayout() const;

    // Renders now (first display, tests); otherwise changes render on the next event-loop turn.
    void renderNow();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    void applyLayout();
    void placeMoreOptions();
    void fillMenu();
    void watchLogout();
    void retryDeviceClaim();
    void cancelSwitch();

    SignInAccount &m_account;
    SignInModel m_model;
    std::optional<QString> m_hostMessage;
    std::optional<QString> m_hostNotice;
    std::function<void()> m_cancelSwitch;
    bool m_hasUnreadUpdate = false;
    Navigation m_navigation;
    bool m_logoutNeedsSignIn = false;

    // A child holding every widget of the screen; declared after the model, which the widgets
    // read, so that they go first.
    std::unique_ptr<QWidget> m_content;
    MacWelcomeArtwork *m_artwork;
    QScrollArea *m_scroll;
    QVBoxLayout *m_scrollLayout;
    QWidget *m_column;
    QWidget *m_logoutRow;
    QLabel *m_logoutNotice;
    SignInForm *m_form;
    QWidget *m_retryRow;
    QPushButton *m_retry;
    QWidget *m_cancelRow;
    QPushButton *m_cancel;
    signin::SignInNoticeRow *m_accountNotice;
    signin::SignInNoticeRow *m_hostNoticeRow;
    QToolButton *m_moreOptions;
    QMenu *m_menu;
    ui::UnreadDot *m_dot;
    ui::RenderScheduler *m_scheduler;
};

} // namespace veltrano
