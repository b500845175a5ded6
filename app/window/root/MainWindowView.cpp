#include "app/window/root/MainWindowView.h"

#include "app/account-pages/views/MacSignInView.h"
#include "app/updates/views/MacUpdatePanel.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/AgentsPageSource.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/core/MainWindowSource.h"
#include "app/window/root/MainWindowSheets.h"
#include "ui/ActivityIndicator.h"
#include "ui/Colors.h"
#include "ui/FocusHandOver.h"
#include "ui/Icons.h"
#include "ui/PanelBorder.h"
#include "ui/RenderScheduler.h"
#include "ui/Sheet.h"
#include "ui/WidgetUpdates.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltrano {

namespace {

constexpr int kPanelWidth = 380;
constexpr int kPanelPadding = 20;
constexpr int kScreenPadding = 24;
constexpr qreal kCardRadius = 14;

// The card behind the blocking update panel: the text background in a rounded rectangle.
class RoundedCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
        painter.fillPath(path, ui::systemColor(ui::SystemColor::controlBackground, this));
    }
};

// A screen on the window background.
QWidget *windowBackgroundScreen()
{
    auto *screen = new QWidget;
    screen->setAutoFillBackground(true);
    return screen;
}

UpdatePresentation presentation(UpdateSheetPresentation presentation)
{
    return presentation == UpdateSheetPresentation::ordinary ? UpdatePresentation::ordinary
                                                             : UpdatePresentation::manual;
}

} // namespace

MainWindowView::MainWindowView(Parts parts, WorkspaceView::PageFactory pages, QWidget *parent)
    : QWidget(parent), m_parts(std::move(parts)),
      m_state(m_parts.source, m_parts.environment, m_parts.agentWindow, m_parts.navigation),
      m_stack(new QStackedWidget)
{
    setObjectName(QStringLiteral("mainWindowView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    m_required = buildRequiredScreen();
    m_waiting = buildWaitingScreen();
    m_signIn = new MacSignInView(m_parts.signIn);
    m_signIn->setNavigation([this](QMenu &menu) { fillWelcomeMenu(menu); });
    // Ctrl+, opens the settings from the sign-in screen as its menu item does.
    auto *settings = new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), m_signIn);
    settings->setContext(Qt::WidgetWithChildrenShortcut);
    connect(settings, &QShortcut::activated, this,
            [this] { m_state.chooseWelcomePage(WindowPage::settings); });
    m_workspace = new WorkspaceView(m_parts.workspace, m_parts.navigation, std::move(pages),
                                    [this] { m_state.checkUpdates(); });
    for (QWidget *content :
         {m_required, m_waiting, static_cast<QWidget *>(m_signIn), static_cast<QWidget *>(m_workspace)})
        m_stack->addWidget(content);

    m_agentSheets = new AgentSheetPresenter(m_parts.agents, m_parts.agentWindow, m_parts.perform, this);
    m_agentSheets->setGuideClosedHandler([this] { m_state.guideClosed(); });

    m_scheduler = new ui::RenderScheduler(this, [this] { render(); });
    m_scheduler->watch(&m_parts.source, &MainWindowSource::changed);
    m_scheduler->watch(&m_state, &MainWindowState::changed);
    m_scheduler->watch(&m_parts.navigation, &MainWindowNavigation::pageChanged);
    m_scheduler->watch(&m_parts.agentWindow, &AgentWindowState::changed);
    m_scheduler->renderNow();
}

MainWindowView::~MainWindowView()
{
    m_agentSheets->setGuideClosedHandler({});
    // Sheets closing with the view must not report back into it.
    for (QDialog *sheet :
         {static_cast<QDialog *>(m_updateSheet.data()), static_cast<QDialog *>(m_installSheet.data())}) {
        if (sheet)
            sheet->disconnect(this);
    }
}

QWidget *MainWindowView::currentContent() const
{
    return m_stack->currentWidget();
}

void MainWindowView::renderNow()
{
    m_scheduler->renderNow();
}

void MainWindowView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        m_state.appeared();
}

QWidget *MainWindowView::buildRequiredScreen()
{
    auto *card = ui::panelBorder(new RoundedCard);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
    // The blocking panel has no back action.
    MacUpdatePanel::Actions actions;
    actions.quit = m_parts.quit;
    auto *panel = new MacUpdatePanel(m_parts.updates, UpdatePresentation::required, std::move(actions));
    panel->setFixedWidth(kPanelWidth);
    cardLayout->addWidget(panel);
    card->setFixedWidth(kPanelWidth + 2 * kPanelPadding);

    QWidget *screen = windowBackgroundScreen();
    auto *screenLayout = new QVBoxLayout(screen);
    screenLayout->setContentsMargins(kScreenPadding, kScreenPadding, kScreenPadding, kScreenPadding);
    screenLayout->addStretch();
    // Centred between stretches, not by alignment: a column asks an aligned item for its height at
    // the column's whole width, where the panel's texts wrap less than at its own.
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(card);
    row->addStretch();
    screenLayout->addLayout(row);
    screenLayout->addStretch();

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("requiredUpdateScreen"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Shows no focus of its own, so no Tab stop: Tab goes straight to the panel's controls.
    scroll->setFocusPolicy(Qt::ClickFocus);
    scroll->setWidget(screen);
    return scroll;
}

QWidget *MainWindowView::buildWaitingScreen()
{
    QWidget *screen = windowBackgroundScreen();
    screen->setObjectName(QStringLiteral("waitingForUpdateCheck"));
    auto *layout = new QVBoxLayout(screen);
    layout->addStretch();
    layout->addWidget(new ui::ActivityIndicator, 0, Qt::AlignHCenter);
    layout->addWidget(ui::plainLabel(QStringLiteral("正在检查更新…")), 0, Qt::AlignHCenter);
    layout->addStretch();
    return screen;
}

void MainWindowView::fillWelcomeMenu(QMenu &menu)
{
    for (const WindowPage page : primaryPages()) {
        if (requiresSignIn(page))
            continue;
        QAction *item = menu.addAction(ui::Icons::icon(symbol(page)), title(page));
        if (page == WindowPage::settings) {
            // Shown in the menu; the sign-in screen's own shortcut does the work.
            item->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
            item->setShortcutContext(Qt::WidgetShortcut);
        }
        connect(item, &QAction::triggered, this, [this, page] { m_state.chooseWelcomePage(page); });
    }
    menu.addSeparator();
    QAction *check = menu.addAction(m_parts.source.updateUnread() ? QStringLiteral("检查更新 · 有新版本")
                                                                  : QStringLiteral("检查更新"));
    connect(check, &QAction::triggered, this, [this] { m_state.checkUpdates(); });
}

void MainWindowView::render()
{
    QWidget *shown = m_workspace;
    switch (m_state.content()) {
    case WindowContent::requiredUpdate: shown = m_required; break;
    case WindowContent::waitingForUpdateCheck: shown = m_waiting; break;
    case WindowContent::signIn: shown = m_signIn; break;
    case WindowContent::workspace: break;
    }
    if (m_stack->currentWidget() != shown)
        showContent(shown);

    m_signIn->setHostMessage(m_parts.source.hostMessage());
    m_signIn->setHostNotice(m_parts.source.hostNotice());
    m_signIn->setHasUnreadUpdate(m_parts.source.updateUnread());
    const bool cancel = m_state.offersCancelSwitch();
    if (m_cancelOffered != cancel) {
        m_cancelOffered = cancel;
        m_signIn->setCancelSwitch(cancel ? std::function<void()>([this] { m_state.cancelSwitch(); })
                                         : std::function<void()>());
    }

    syncUpdateSheet();
    syncInstallSheet();
}

void MainWindowView::showContent(QWidget *content)
{
    QWidget *const focused = window()->focusWidget();
    const bool byKeyboard = ui::focusCameByKeyboard(focused, this);
    m_stack->setCurrentWidget(content);
    // The content that went may have held the focus (a sign-in form disabled while it signs in lets
    // go of it even before): the new content's first control takes it, not nothing.
    QWidget *const now = window()->focusWidget();
    if (!now || !now->isVisible())
        ui::handFocusTo(ui::firstTabStop(content), byKeyboard);
}

void MainWindowView::syncUpdateSheet()
{
    const bool wanted = m_state.updateSheetShown();
    const UpdatePresentation wantedPresentation = presentation(m_state.updatePresentation());
    if (m_updateSheet && (!wanted || m_updateSheet->presentation() != wantedPresentation)) {
        UpdateSheet *sheet = m_updateSheet;
        m_updateSheet = nullptr;
        // A sheet replaced by one of another presentation is not a closing of the sheet.
        if (wanted)
            sheet->disconnect(this);
        sheet->close();
    }
    if (wanted && !m_updateSheet) {
        m_updateSheet = new UpdateSheet(m_parts.updates, wantedPresentation, m_parts.quit, this);
        connect(m_updateSheet, &QDialog::finished, this, [this] {
            m_updateSheet = nullptr;
            m_state.updateSheetClosed();
        });
        ui::openSheet(m_updateSheet);
    }
}

void MainWindowView::syncInstallSheet()
{
    const std::optional<AutomaticAgent> wanted = m_parts.agentWindow.optionalInstallAgent();
    if (m_installSheet && (!wanted || m_installSheet->agent() != *wanted)) {
        InstallLinksSheet *sheet = m_installSheet;
        m_installSheet = nullptr;
        if (wanted)
            sheet->disconnect(this);
        sheet->close();
    }
    if (wanted && !m_installSheet) {
        m_installSheet = new InstallLinksSheet(
            *wanted, [this](const QUrl &url) { return m_parts.agents.openURL(url); },
            [this] { m_parts.agentWindow.markAgentInstallGuideOpened(); }, this);
        connect(m_installSheet, &QDialog::finished, this, [this] {
            m_installSheet = nullptr;
            m_parts.agentWindow.setOptionalInstallAgent(std::nullopt);
        });
        ui::openSheet(m_installSheet);
    }
}

} // namespace veltrano
