#include "app/account-pages/views/MacSignInView.h"

#include "app/account-pages/core/AccountPagesLogging.h"
#include "app/account-pages/views/MacWelcomeArtwork.h"
#include "app/account-pages/views/SignInControls.h"
#include "app/account-pages/views/SignInForm.h"
#include "app/account-pages/views/SignInPalette.h"
#include "app/account/types/MacContact.h"
#include "platform/TaskHandle.h"
#include "ui/Accessibility.h"
#include "ui/ButtonStyles.h"
#include "ui/Colors.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/KeyActivation.h"
#include "ui/RenderScheduler.h"
#include "ui/UnreadDot.h"
#include "ui/WidgetUpdates.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace veltrano {

namespace {

constexpr int kFontSize = 14;
constexpr int kMenuFace = 24;
constexpr int kMenuInset = 22;
constexpr int kNoticeSymbol = 16;

} // namespace

namespace signin {

namespace {

// Light, whatever the system: every role of every group is set here, so no palette of the window
// or the application reaches the screen.
QPalette lightPalette()
{
    QPalette palette = ui::standardPalette(ui::Appearance::light);
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, palette::ink);
    }
    palette.setColor(QPalette::Highlight, palette::accent);
    palette.setColor(QPalette::Link, palette::link);
    palette.setColor(QPalette::PlaceholderText, palette::placeholder);
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            if (r != QPalette::NoRole)
                palette.setColor(g, r, palette.color(g, r));
        }
    }
    return palette;
}

} // namespace

// The text of a feedback row: it prefers its whole width on one line (a word-wrapping QLabel
// prefers a narrower, two-line shape) and wraps only when the column is narrower.
class NoticeText final : public QLabel {
public:
    explicit NoticeText(QWidget *parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    QSize sizeHint() const override
    {
        const int width = fontMetrics().size(0, text()).width() + 1;
        return {width, heightForWidth(width)};
    }
};

// One feedback row: a symbol and the text, red for an error, muted for information; hidden while
// it has nothing to say.
class SignInNoticeRow final : public QWidget {
public:
    SignInNoticeRow(int spaceAbove, QWidget *parent) : QWidget(parent)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, spaceAbove, 0, 0);
        layout->setSpacing(6);
        m_symbol = new QLabel(this);
        m_symbol->setFixedSize(kNoticeSymbol, kNoticeSymbol);
        m_text = new NoticeText(this);
        // Centred in the column: the text takes its natural width, the two stretches the rest; a
        // longer text wraps across the whole column.
        layout->addStretch(1);
        layout->addWidget(m_symbol, 0, Qt::AlignTop);
        layout->addWidget(m_text);
        layout->addStretch(1);
        setVisible(false);
    }

    std::optional<Notice> notice() const { return m_notice; }

    void setNotice(const std::optional<Notice> &notice)
    {
        if (notice == m_notice)
            return;
        m_notice = notice;
        ui::setVisibleIfChanged(this, notice.has_value());
        if (!notice)
            return;
        const bool error = notice->kind == Notice::Kind::error;
        const QColor color =
            error ? ui::systemColor(ui::SystemColor::red, ui::Appearance::light) : palette::muted;
        const QString symbol =
            error ? QStringLiteral("exclamationmark.circle") : QStringLiteral("info.circle");
        m_symbol->setPixmap(ui::Icons::pixmap(symbol, kNoticeSymbol, color, devicePixelRatioF()));
        setTextColor(m_text, color);
        ui::setTextIfChanged(m_text, notice->text);
        // An error answers what the user just did: a screen reader announces it.
        ui::markAlert(this, error);
        ui::setMessageText(this, notice->text);
        m_text->setAccessibleName(notice->text);
    }

    QString text() const { return m_text->text(); }
    QColor textColor() const { return m_text->palette().color(QPalette::WindowText); }

private:
    QLabel *m_symbol;
    QLabel *m_text;
    std::optional<Notice> m_notice;
};

} // namespace signin

using signin::ScreenLayout;

MacSignInView::MacSignInView(SignInAccount &account, Clock &clock, QWidget *parent)
    : QWidget(parent), m_account(account), m_model(account, clock),
      m_logoutNeedsSignIn(account.logoutNeedsSignIn())
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_content = std::make_unique<QWidget>(this);
    m_content->setObjectName(QStringLiteral("signInContent"));
    m_content->setPalette(signin::lightPalette());
    m_content->setAutoFillBackground(true);
    m_content->setFont(signin::signInFont(kFontSize));
    outer->addWidget(m_content.get());

    auto *row = new QHBoxLayout(m_content.get());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_artwork = new MacWelcomeArtwork(m_content.get());
    row->addWidget(m_artwork);

    m_scroll = new QScrollArea(m_content.get());
    m_scroll->setObjectName(QStringLiteral("signInScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Shows no focus of its own, so no Tab stop: Tab goes straight to the column's controls, and
    // the area still scrolls to the control that Tab reaches. A click still takes the focus.
    m_scroll->setFocusPolicy(Qt::ClickFocus);
    row->addWidget(m_scroll, 1);

    auto *scrollContent = new QWidget;
    scrollContent->setAutoFillBackground(false);
    m_scrollLayout = new QVBoxLayout(scrollContent);
    m_scrollLayout->setSpacing(0);
    m_column = new QWidget(scrollContent);
    m_column->setObjectName(QStringLiteral("signInColumn"));
    m_scrollLayout->addWidget(m_column, 0, Qt::AlignHCenter | Qt::AlignTop);
    m_scrollLayout->addStretch(1);
    m_scroll->setWidget(scrollContent);

    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_logoutRow = new QWidget(m_column);
    auto *logoutLayout = new QVBoxLayout(m_logoutRow);
    logoutLayout->setContentsMargins(0, 0, 0, 18);
    m_logoutNotice = new QLabel(signin::logoutNoticeText(), m_logoutRow);
    m_logoutNotice->setObjectName(QStringLiteral("logoutNotice"));
    m_logoutNotice->setWordWrap(true);
    m_logoutNotice->setAlignment(Qt::AlignHCenter);
    logoutLayout->addWidget(m_logoutNotice);
    m_logoutRow->setVisible(false);
    column->addWidget(m_logoutRow);

    m_form = new SignInForm(m_model, m_column);
    column->addWidget(m_form);

    const auto buttonRow = [this, column](QPushButton *&button, const QString &title, const QString &name) {
        auto *holder = new QWidget(m_column);
        auto *layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 12, 0, 0);
        button = new QPushButton(title, holder);
        button->setObjectName(name);
        ui::makeBordered(button);
        // No default button: Return activates it only while it has the focus, and is the form's
        // primary action elsewhere.
        button->setAutoDefault(false);
        button->setDefault(false);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        holder->setVisible(false);
        column->addWidget(holder);
        return holder;
    };
    m_retryRow = buttonRow(m_retry, signin::retryClaimTitle(), QStringLiteral("retryDeviceClaim"));
    m_cancelRow = buttonRow(m_cancel, signin::cancelSwitchTitle(), QStringLiteral("cancelSwitch"));
    connect(m_retry, &QPushButton::clicked, this, &MacSignInView::retryDeviceClaim);
    connect(m_cancel, &QPushButton::clicked, this, &MacSignInView::cancelSwitch);

    m_accountNotice = new signin::SignInNoticeRow(18, m_column);
    m_accountNotice->setObjectName(QStringLiteral("accountNotice"));
    column->addWidget(m_accountNotice);
    m_hostNoticeRow = new signin::SignInNoticeRow(12, m_column);
    m_hostNoticeRow->setObjectName(QStringLiteral("hostNotice"));
    column->addWidget(m_hostNoticeRow);

    // Over the scroll view, pinned to its top-trailing corner so that it does not scroll. A sibling
    // of the scroll view, not its child: a scroll view offers assistive technologies only its
    // viewport and scroll bars.
    m_moreOptions = new QToolButton(m_content.get());
    m_moreOptions->setObjectName(QStringLiteral("moreOptions"));
    m_moreOptions->setFixedSize(kMenuFace, kMenuFace);
    m_moreOptions->setAutoRaise(true);
    m_moreOptions->setPopupMode(QToolButton::InstantPopup);
    m_moreOptions->setFocusPolicy(Qt::TabFocus);
    m_moreOptions->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"
                       "QToolButton::menu-indicator { image: none; width: 0; }"));
    m_moreOptions->setIcon(ui::Icons::icon(QStringLiteral("ellipsis"), signin::palette::muted));
    m_moreOptions->setIconSize(QSize(kFontSize + 2, kFontSize + 2));
    m_moreOptions->setAccessibleName(signin::moreOptionsName());
    ui::setAccessibleMark(m_moreOptions, signin::moreOptionsValue(false));
    ui::addFocusRing(m_moreOptions, 4);
    ui::activateOnReturn(m_moreOptions);
    m_moreOptions->setToolTip(signin::moreOptionsToolTip());
    m_menu = new QMenu(m_moreOptions);
    m_menu->setObjectName(QStringLiteral("moreOptionsMenu"));
    m_moreOptions->setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &MacSignInView::fillMenu);
    m_dot = new ui::UnreadDot(m_moreOptions);
    m_dot->setObjectName(QStringLiteral("updateDot"));
    m_dot->move(kMenuFace - ui::UnreadDot::kDiameter, 0);
    m_dot->setVisible(false);
    m_scroll->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);

    m_scheduler = new ui::RenderScheduler(this, [this] { render(); });
    m_scheduler->watch(&m_model, &SignInModel::changed);
    m_scheduler->watch(&m_account, &SignInAccount::changed);
    connect(&m_account, &SignInAccount::changed, this, &MacSignInView::watchLogout);
    renderNow();
}

MacSignInView::~MacSignInView() = default;

void MacSignInView::setHostMessage(const std::optional<QString> &message)
{
    if (message == m_hostMessage)
        return;
    m_hostMessage = message;
    m_scheduler->request();
}

void MacSignInView::setHostNotice(const std::optional<QString> &notice)
{
    if (notice == m_hostNotice)
        return;
    m_hostNotice = notice;
    m_scheduler->request();
}

void MacSignInView::setCancelSwitch(std::function<void()> action)
{
    m_cancelSwitch = std::move(action);
    m_scheduler->request();
}

void MacSignInView::setHasUnreadUpdate(bool unread)
{
    if (unread == m_hasUnreadUpdate)
        return;
    m_hasUnreadUpdate = unread;
    m_scheduler->request();
}

void MacSignInView::setNavigation(Navigation navigation)
{
    m_navigation = std::move(navigation);
}

void MacSignInView::renderNow()
{
    m_scheduler->renderNow();
}

void MacSignInView::render()
{
    const bool working = m_account.isWorking();
    ui::setVisibleIfChanged(m_logoutRow, m_account.logoutNeedsSignIn());
    ui::setVisibleIfChanged(m_retryRow, m_account.claimPending());
    ui::setEnabledIfChanged(m_retry, !working);
    ui::setVisibleIfChanged(m_cancelRow, static_cast<bool>(m_cancelSwitch));
    ui::setEnabledIfChanged(m_cancel, !working);

    const signin::Notices shown =
        signin::notices(m_account.error(), m_account.notice(), m_model.showsInlineCodeRejection(),
                        m_hostMessage, m_hostNotice);
    m_accountNotice->setNotice(shown.account);
    m_hostNoticeRow->setNotice(shown.host);

    ui::setEnabledIfChanged(m_moreOptions, !working);
    ui::setVisibleIfChanged(m_dot, m_hasUnreadUpdate);
    ui::setAccessibleMark(m_moreOptions, signin::moreOptionsValue(m_hasUnreadUpdate));
    applyLayout();
}

ScreenLayout MacSignInView::currentLayout() const
{
    const qreal screenWidth = width();
    // The artwork takes whole pixels; the scroll view the rest.
    const qreal scrollWidth = screenWidth - std::lround(ScreenLayout::artworkWidthFor(screenWidth));
    const qreal viewport = m_scroll->verticalScrollBar()->isVisible()
                               ? scrollWidth - m_scroll->verticalScrollBar()->width()
                               : scrollWidth;
    return ScreenLayout::forSize(size(), viewport, m_model.mode(), m_model.isCodeStage());
}

void MacSignInView::applyLayout()
{
    const ScreenLayout layout = currentLayout();
    const int artwork = static_cast<int>(std::lround(layout.artworkWidth));
    if (m_artwork->width() != artwork || m_artwork->minimumWidth() != artwork)
        m_artwork->setFixedWidth(artwork);
    const int column = static_cast<int>(std::floor(layout.columnWidth));
    if (m_column->minimumWidth() != column || m_column->maximumWidth() != column)
        m_column->setFixedWidth(column);
    const QMargins margins(0, static_cast<int>(std::lround(layout.topInset)), 0,
                           static_cast<int>(std::lround(layout.bottomInset)));
    if (m_scrollLayout->contentsMargins() != margins)
        m_scrollLayout->setContentsMargins(margins);
    placeMoreOptions();
}

void MacSignInView::placeMoreOptions()
{
    const QPoint place = m_scroll->geometry().topRight() + QPoint(1 - kMenuInset - kMenuFace, kMenuInset);
    if (m_moreOptions->pos() != place)
        m_moreOptions->move(place);
    m_moreOptions->raise();
}

void MacSignInView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

void MacSignInView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The screen itself left the window's content (not the window hiding with the screen in it):
    // its state goes with it, and a screen shown again starts afresh, with no secret typed before.
    if (!isHidden())
        return;
    m_model.reset();
    renderNow();
    m_form->renderNow();
}

bool MacSignInView::eventFilter(QObject *watched, QEvent *event)
{
    const bool placed =
        event->type() == QEvent::Resize || (event->type() == QEvent::Move && watched == m_scroll);
    if (placed && (watched == m_scroll || watched == m_scroll->viewport()))
        applyLayout();
    return QWidget::eventFilter(watched, event);
}

void MacSignInView::fillMenu()
{
    // Rebuilt each time it opens, from the state of that moment.
    m_menu->clear();
    const bool accepted = accepts(m_model.contact(), m_model.address());
    const auto items =
        signin::moreOptionsItems(m_model.mode(), m_model.isCodeStage(), m_model.contact(), accepted);
    for (const signin::MenuItem &item : items) {
        switch (item.kind) {
        case signin::MenuItem::Kind::divider: m_menu->addSeparator(); break;
        case signin::MenuItem::Kind::haveCode: {
            QAction *action = m_menu->addAction(item.title);
            action->setEnabled(item.enabled);
            connect(action, &QAction::triggered, this, [this] { m_model.showCode(m_model.challenge()); });
            break;
        }
        case signin::MenuItem::Kind::switchContact: {
            QAction *action = m_menu->addAction(item.title);
            connect(action, &QAction::triggered, this, [this] {
                m_model.selectContact(m_model.contact() == MacContact::email ? MacContact::phone
                                                                             : MacContact::email);
            });
            break;
        }
        }
    }
    if (m_navigation)
        m_navigation(*m_menu);
}

void MacSignInView::watchLogout()
{
    const bool needsSignIn = m_account.logoutNeedsSignIn();
    if (needsSignIn == m_logoutNeedsSignIn)
        return;
    m_logoutNeedsSignIn = needsSignIn;
    // The old account must sign in with a code or its password: no reset now.
    if (needsSignIn && m_model.mode() == SignInModel::Mode::reset)
        m_model.select(SignInModel::Mode::password);
}

void MacSignInView::retryDeviceClaim()
{
    if (m_account.isWorking())
        return;
    // The controller publishes the outcome; the screen keeps no handle and never cancels it. The
    // task holds nothing of the screen, so it may outlive it.
    guardedTask(m_account.retryDeviceClaim(), accountPagesLog(), "retry device claim", {}, {});
}

void MacSignInView::cancelSwitch()
{
    if (!m_cancelSwitch)
        return;
    // The action may end the screen: run a copy and touch nothing afterwards.
    const auto action = m_cancelSwitch;
    action();
}

} // namespace veltrano
