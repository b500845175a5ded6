#include "app/window/views/AgentsPage.h"

#include "app/window/core/AgentSetupDispatcher.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/AgentsPageSource.h"
#include "app/window/core/MainWindowNavigation.h"
#include "ui/ActivityIndicator.h"
#include "ui/ButtonStyles.h"
#include "ui/Controls.h"
#include "ui/IconTile.h"
#include "ui/PanelBorder.h"
#include "ui/RenderScheduler.h"
#include "ui/RowList.h"
#include "ui/TextStyle.h"
#include "ui/WidgetUpdates.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>

namespace veltrano {

AgentCard::AgentCard(AgentsPageSource &source, MainWindowNavigation &navigation,
                     AgentSetupButton::Perform perform, std::function<void(const DesktopAgent &)> showDetails,
                     const DesktopAgent &agent, QWidget *parent)
    : AgentRowView(parent), m_source(source), m_navigation(navigation), m_perform(std::move(perform)),
      m_showDetails(std::move(showDetails)), m_agent(agent),
      m_tile(new ui::IconTile(agent.symbol, ui::SystemColor::blue, 38)),
      m_summary(new AgentSetupSummary(agent)), m_progress(new ui::ActivityIndicator),
      m_menu(new ui::MenuButton(QStringLiteral("ellipsis"), QSize(22, 24)))
{
    setObjectName(QStringLiteral("agentCard:") + agent.id);
    setMinimumHeight(89);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(13, 12, 13, 12);
    layout->setSpacing(10);
    layout->addWidget(m_tile);
    // Centred at its own height: the card's spare height must not pull name and description apart.
    layout->addWidget(m_summary, 1, Qt::AlignVCenter);
    auto *trailing = new QHBoxLayout;
    trailing->setSpacing(10);
    m_button = new AgentSetupButton(AgentSetupPresentation::Action(), m_perform);
    m_button->setObjectName(QStringLiteral("setupButton"));
    m_progress->setAccessibleName(QStringLiteral("正在检查"));
    trailing->addWidget(m_button);
    trailing->addWidget(m_progress);
    trailing->addWidget(m_menu);
    layout->addLayout(trailing);
    m_menu->setMenuBuilder([this](QMenu *menu) { buildMenu(menu); });
    setAgent(agent);
}

void AgentCard::setAgent(const DesktopAgent &agent)
{
    if (m_initialised && agent == m_agent)
        return;
    m_initialised = true;
    m_agent = agent;
    m_tile->setSymbol(agent.symbol);
    m_tile->setColor(agentTileColor(agent.id));
    m_summary->setAgent(agent);
    const std::optional<AgentSetupPresentation::Action> &action = agent.presentation.action;
    if (action)
        m_button->setAction(*action);
    ui::setVisibleIfChanged(m_button, action.has_value());
    ui::setVisibleIfChanged(m_progress, !action && agent.presentation.showsProgress());
    ui::setVisibleIfChanged(m_menu, hasAgentMenu(agent));
    ui::setAccessibleNameIfChanged(m_menu, agentMenuAccessibleName(agent));
}

void AgentCard::buildMenu(QMenu *menu)
{
    using Kind = AgentMenuItem::Kind;
    const AgentMenuContext context{m_source.isLaunching(),
                                   m_source.isStopping(),
                                   m_source.preferredAgentID(),
                                   m_source.codexLocalRuntime(),
                                   m_source.codexLoginProblem().has_value(),
                                   m_source.codexLoginBusy()};
    const DesktopAgent agent = m_agent;
    for (const AgentMenuItem &item : agentMenuItems(agent, context)) {
        QAction *action = item.destructive
                              ? static_cast<QAction *>(ui::addDestructiveAction(menu, item.title))
                              : menu->addAction(item.title);
        action->setEnabled(item.enabled);
        switch (item.kind) {
        case Kind::connectionDetails:
            connect(action, &QAction::triggered, this, [this, agent] { m_showDetails(agent); });
            break;
        case Kind::launch:
            connect(action, &QAction::triggered, this,
                    [this, target = *item.target] { m_source.launch(target); });
            break;
        case Kind::preferred:
            connect(action, &QAction::triggered, this,
                    [this, id = agent.id] { m_source.setPreferredAgent(id); });
            break;
        case Kind::disableCodex:
            connect(action, &QAction::triggered, this, [this] { m_source.disableCodexHandoff(); });
            break;
        case Kind::commandPaths:
            connect(action, &QAction::triggered, this,
                    [this] { m_navigation.setPage(WindowPage::settings); });
            break;
        }
    }
}

AgentsPage::AgentsPage(AgentsPageSource &source, AgentWindowState &window, MainWindowNavigation &navigation,
                       AgentSetupDispatcher &dispatcher, DeepSeekRowFactory deepSeekRow, QWidget *parent)
    : QWidget(parent), m_source(source), m_window(window), m_navigation(navigation), m_dispatcher(dispatcher),
      m_deepSeekRow(std::move(deepSeekRow)), m_scheduler(new ui::RenderScheduler(this, [this] { render(); })),
      m_noticePanel(new QWidget),
      m_notice(new ui::SymbolLabel(QStringLiteral("laptopcomputer.and.iphone"),
                                   ui::SystemColor::secondaryLabel, ui::font(ui::TextStyle::body))),
      m_listPanel(new QWidget), m_list(new QVBoxLayout(m_listPanel))
{
    setObjectName(QStringLiteral("agentsPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *notice = new QHBoxLayout(m_noticePanel);
    notice->setContentsMargins(12, 12, 12, 12);
    notice->setSpacing(12);
    m_notice->setObjectName(QStringLiteral("deviceNotice"));
    notice->addWidget(m_notice, 1);
    auto *devices = new QPushButton(QStringLiteral("查看设备"));
    devices->setAutoDefault(false);
    ui::makeBordered(devices);
    connect(devices, &QPushButton::clicked, this, [this] { m_navigation.setPage(WindowPage::connection); });
    notice->addWidget(devices);
    ui::panelBorder(m_noticePanel);
    layout->addWidget(m_noticePanel);

    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    ui::panelBorder(m_listPanel);
    layout->addWidget(m_listPanel);
    layout->addStretch();

    m_scheduler->watch(&source, &AgentsPageSource::changed);
    render();
}

QList<AgentRowView *> AgentsPage::rows() const
{
    QList<AgentRowView *> views;
    for (const Row &row : m_rows)
        views.append(row.view);
    return views;
}

AgentsPage::Row AgentsPage::makeRow(const DesktopAgent &agent)
{
    ++m_rowsCreated;
    Row row;
    row.deepSeek = agent.id == toString(Agent::deepseek);
    QVBoxLayout *layout = ui::beginRow(row, new ui::Divider(14));
    const AgentSetupButton::Perform perform = [this](const AgentSetupPresentation::Action &action) {
        m_dispatcher.perform(action);
    };
    if (row.deepSeek) {
        row.view = m_deepSeekRow(agent, perform);
    } else {
        row.view = new AgentCard(
            m_source, m_navigation, perform,
            [this](const DesktopAgent &shown) { m_window.setDetailAgent(shown); }, agent);
    }
    layout->addWidget(row.view);
    return row;
}

void AgentsPage::render()
{
    const std::optional<QString> notice = m_source.deviceConnectionNotice();
    if (notice)
        m_notice->setText(*notice);
    ui::setVisibleIfChanged(m_noticePanel, notice.has_value());

    const QList<DesktopAgent> agents = m_source.agents();
    ui::reconcileRows(
        m_rows, agents, m_list, [](const DesktopAgent &agent) { return agent.id; },
        [](Row &row, const DesktopAgent &agent) { row.view->setAgent(agent); },
        [this](const DesktopAgent &agent) { return makeRow(agent); });
}

} // namespace veltrano
