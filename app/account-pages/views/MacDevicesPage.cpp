/*
 * Builds the devices page: a directory panel that lists device rows or shows a message, a
 * refresh-error line, and a connection-service panel with a status line, one action button and a
 * more menu. render() merges the account and host snapshots into a DevicesPageViewState, skips a
 * state equal to the last one, and reconciles the row widgets with the state's rows. The service
 * button runs the action recorded in the last shown state. The rows' unbind and disconnect actions
 * go through confirmation sheets, at most one sheet of each kind at a time.
 */
#include "app/account-pages/views/MacDevicesPage.h"

#include "app/account-pages/views/DeviceRowWidget.h"
#include "ui/ButtonStyles.h"
#include "ui/Colors.h"
#include "ui/ConfirmationSheet.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/PanelBorder.h"
#include "ui/RenderScheduler.h"
#include "ui/RowList.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/WidgetUpdates.h"

#include "ui/ViewTask.h"
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano {

namespace {

// A divider above every row but the first, 13 pt in from both sides.
QWidget *rowDivider()
{
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(13, 0, 13, 0);
    layout->addWidget(new ui::Divider(0, holder));
    return holder;
}

} // namespace

MacDevicesPage::MacDevicesPage(AccountPageSource &account, DevicesHostSource &host, QWidget *parent)
    : QWidget(parent), m_account(account), m_host(host)
{
    setObjectName(QStringLiteral("devicesPage"));
    build();
    m_scheduler = new ui::RenderScheduler(this, [this] { render(); });
    // Both sources are watched because the view state is derived from both snapshots.
    m_scheduler->watch(&m_account, &AccountPageSource::changed);
    m_scheduler->watch(&m_host, &DevicesHostSource::changed);
    m_scheduler->renderNow();
}

MacDevicesPage::~MacDevicesPage() = default;

void MacDevicesPage::build()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(19);

    auto *directory = new QVBoxLayout;
    directory->setSpacing(8);
    m_panel = ui::panelBorder(new QWidget(this));
    m_panel->setObjectName(QStringLiteral("directory"));
    // Stacks the message above the row list; render() shows the message only when the directory is
    // not in rows mode.
    m_panelLayout = new QVBoxLayout(m_panel);
    m_panelLayout->setContentsMargins(0, 0, 0, 0);
    m_panelLayout->setSpacing(0);
    m_message = ui::plainLabel({}, m_panel);
    m_message->setObjectName(QStringLiteral("directoryMessage"));
    m_message->setContentsMargins(13, 13, 13, 13);
    m_message->setFont(ui::font(ui::TextStyle::body));
    ui::tintText(m_message, ui::SystemColor::secondaryLabel);
    m_panelLayout->addWidget(m_message);
    // Holds only the device rows, so reconciliation adds, reorders and removes rows without
    // touching the message.
    m_rowList = new QVBoxLayout;
    m_rowList->setContentsMargins(0, 0, 0, 0);
    m_rowList->setSpacing(0);
    m_panelLayout->addLayout(m_rowList);
    directory->addWidget(m_panel);

    m_refreshError = new QWidget(this);
    m_refreshError->setObjectName(QStringLiteral("refreshError"));
    auto *errorRow = new QHBoxLayout(m_refreshError);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(4);
    m_refreshErrorIcon = new QLabel(m_refreshError);
    const QFont caption = ui::font(ui::TextStyle::caption);
    errorRow->addWidget(m_refreshErrorIcon);
    m_refreshErrorText = ui::plainLabel({}, m_refreshError);
    m_refreshErrorText->setFont(caption);
    ui::tintText(m_refreshErrorText, ui::SystemColor::secondaryLabel);
    errorRow->addWidget(m_refreshErrorText, 1);
    directory->addWidget(m_refreshError);
    page->addLayout(directory);

    auto *service = new QVBoxLayout;
    service->setSpacing(8);
    auto *heading = ui::plainLabel(QStringLiteral("连接服务"), this);
    heading->setFont(ui::systemFont(16, QFont::DemiBold));
    service->addWidget(heading);
    auto *panel = ui::panelBorder(new QWidget(this));
    panel->setObjectName(QStringLiteral("servicePanel"));
    panel->setMinimumHeight(57);
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(13, 10, 13, 10);
    row->setSpacing(8);
    m_status = ui::plainLabel({}, panel);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setFont(ui::font(ui::TextStyle::callout));
    m_status->setWordWrap(true);
    ui::tintText(m_status, ui::SystemColor::secondaryLabel);
    row->addWidget(m_status, 1);
    // The standard and the prominent face of the one button; the state shows one of them.
    m_serviceButton = new QPushButton(panel);
    m_serviceButton->setObjectName(QStringLiteral("serviceButton"));
    ui::makeBordered(m_serviceButton);
    m_prominentServiceButton = new QPushButton(panel);
    // Both faces carry the same object name and the same click handler; render() keeps exactly one
    // of them visible.
    m_prominentServiceButton->setObjectName(QStringLiteral("serviceButton"));
    ui::makeProminent(m_prominentServiceButton);
    for (QPushButton *button : {m_serviceButton, m_prominentServiceButton}) {
        // runServiceButton reads the action from the shown state, not from whichever button was
        // clicked.
        connect(button, &QPushButton::clicked, this, &MacDevicesPage::runServiceButton);
        row->addWidget(button);
    }

    m_more = new ui::MenuButton(QStringLiteral("ellipsis"), QSize(22, 24), panel);
    m_more->setObjectName(QStringLiteral("more"));
    m_more->setAccessibleName(QStringLiteral("连接服务更多操作"));
    m_more->setToolTip(QStringLiteral("连接服务更多操作"));
    m_more->popupMenu()->setObjectName(QStringLiteral("moreMenu"));
    // Built when it opens: whether a log exists is asked then, not on every status poll.
    m_more->setMenuBuilder([this](QMenu *menu) {
        QAction *log = menu->addAction(QStringLiteral("查看日志"));
        log->setObjectName(QStringLiteral("openLog"));
        // Disabled rather than hidden when the host reports no log.
        log->setEnabled(m_host.hasLog());
        connect(log, &QAction::triggered, this, [this] { m_host.openLog(); });
    });
    row->addWidget(m_more);
    service->addWidget(panel);
    page->addLayout(service);
    page->addStretch(1);
    // Drawn once here, and again by changeEvent on each palette change.
    paintSymbols();
}

void MacDevicesPage::paintSymbols()
{
    // Drawn in the secondary colour of the current appearance, again when it changes.
    const QColor ink = ui::systemColor(ui::SystemColor::secondaryLabel, this);
    // The icon is as tall as a caption line, so it matches the error text beside it.
    const int iconSize = QFontMetrics(ui::font(ui::TextStyle::caption)).height();
    m_refreshErrorIcon->setPixmap(
        ui::Icons::pixmap(QStringLiteral("exclamationmark.circle"), iconSize, ink, devicePixelRatioF()));
}

void MacDevicesPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The label test skips palette changes that arrive before build() has created the icon.
    if (event->type() == QEvent::PaletteChange && m_refreshErrorIcon)
        paintSymbols();
}

void MacDevicesPage::renderNow()
{
    m_scheduler->renderNow();
}

void MacDevicesPage::render()
{
    // Not const, so that it can be moved into m_shown at the end.
    DevicesPageViewState state = DevicesPageViewState::of(m_account.snapshot(), m_host.snapshot());
    if (m_shown == state)
        return;
    ui::setVisibleIfChanged(m_message, state.directory != DevicesPageViewState::Directory::rows);
    ui::setTextIfChanged(m_message, state.directoryMessage);
    renderRows(state);
    ui::setVisibleIfChanged(m_refreshError, state.refreshError.has_value());
    ui::setTextIfChanged(m_refreshErrorText, state.refreshError.value_or(QString()));
    ui::setTextIfChanged(m_status, state.statusLine);
    ui::setVisibleIfChanged(m_serviceButton, !state.button.prominent);
    ui::setVisibleIfChanged(m_prominentServiceButton, state.button.prominent);
    // Text and enabled state go only to the visible face. The hidden face gets them again from
    // render() once a state makes it visible.
    QPushButton *button = state.button.prominent ? m_prominentServiceButton : m_serviceButton;
    ui::setTextIfChanged(button, state.button.label);
    ui::setEnabledIfChanged(button, state.button.enabled);
    m_shown = std::move(state);
}

QPushButton *MacDevicesPage::serviceButton() const
{
    // Before the first render, and whenever the state is not prominent, this returns the bordered
    // face.
    return m_shown && m_shown->button.prominent ? m_prominentServiceButton : m_serviceButton;
}

QList<DeviceRowWidget *> MacDevicesPage::rows() const
{
    QList<DeviceRowWidget *> views;
    // Returns the views in m_rows order.
    for (const Row &row : m_rows)
        views.append(row.view);
    return views;
}

MacDevicesPage::Row MacDevicesPage::makeRow()
{
    // Counts every row ever built; rows the reconciler reuses do not add to it.
    ++m_rowsCreated;
    Row row;
    QVBoxLayout *layout = ui::beginRow(row, rowDivider(), 0, m_panel);
    // Each row's actions call back into this page, passing the row's device or controller.
    const DeviceRowWidget::Actions actions{
        [this](const DeviceRow &device) { confirmUnbind(device); },
        [this](const MacAccountDevices::Controller &phone) { confirmDisconnect(phone); }};
    row.view = new DeviceRowWidget(actions, row.container);
    layout->addWidget(row.view);
    return row;
}

void MacDevicesPage::renderRows(const DevicesPageViewState &state)
{
    // Two rows may share one identity: the reconciler matches them by occurrence.
    ui::reconcileRows(
        m_rows, state.rows, m_rowList, [](const DeviceRowState &row) { return row.row.identity(); },
        [](Row &row, const DeviceRowState &device) { row.view->setState(device); },
        [this](const DeviceRowState &device) {
            // A newly made row receives its state at once, just as an existing row does through
            // the update callback.
            Row row = makeRow();
            row.view->setState(device);
            return row;
        });
}

void MacDevicesPage::runServiceButton()
{
    // Before the first render there is no action to run.
    if (!m_shown)
        return;
    using Action = ServiceButtonState::Action;
    switch (m_shown->button.action) {
    // The retry-unbind action signs the account out.
    case Action::retryUnbind: ui::runViewTask(m_account.signOut()); break;
    case Action::pause: m_host.pauseConnection(); break;
    case Action::resume: m_host.resumeConnection(); break;
    case Action::reregister: ui::runViewTask(m_account.retryRegistration()); break;
    }
}

void MacDevicesPage::confirmUnbind(const DeviceRow &row)
{
    // Checked separately from m_disconnecting, so an unbind sheet and a disconnect sheet can be
    // open together.
    if (m_unbinding)
        return;
    const ConfirmationTexts texts = unbindConfirmation(row);
    AccountPageSource *account = &m_account;
    // The sheet works on the row it was opened for, whatever the list shows when it is confirmed.
    m_unbinding =
        ui::MacConfirmationSheet::present(this, texts.title, texts.message, texts.action, texts.symbol,
                                          std::nullopt, [account, device = row.device, role = row.role] {
                                              ui::runViewTask(account->revokeDevice(device, role));
                                          });
}

void MacDevicesPage::confirmDisconnect(const MacAccountDevices::Controller &phone)
{
    // One disconnect sheet at a time; a second request while it is open is dropped.
    if (m_disconnecting)
        return;
    const ConfirmationTexts texts = disconnectConfirmation(phone);
    AccountPageSource *account = &m_account;
    m_disconnecting = ui::MacConfirmationSheet::present(
        this, texts.title, texts.message, texts.action, texts.symbol, std::nullopt,
        [account, phone] { ui::runViewTask(account->disconnectPhone(phone)); });
}

} // namespace veltrano
