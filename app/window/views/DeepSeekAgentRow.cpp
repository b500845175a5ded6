#include "app/window/views/DeepSeekAgentRow.h"

#include "app/window/core/AgentsPageSource.h"
#include "app/window/core/DeepSeekSource.h"
#include "app/window/core/MainWindowNavigation.h"
#include "ui/ActivityIndicator.h"
#include "ui/ButtonStyles.h"
#include "ui/Controls.h"
#include "ui/IconTile.h"
#include "ui/RenderScheduler.h"
#include "ui/Sheet.h"
#include "ui/ViewTask.h"
#include "ui/WidgetUpdates.h"

#include <QBoxLayout>
#include <QMenu>
#include <QWidgetAction>

namespace veltrano {

DeepSeekAgentRow::DeepSeekAgentRow(DeepSeekSource &controller, AgentsPageSource &launcher,
                                   MainWindowNavigation &navigation, ui::FileChooser &chooser,
                                   const DesktopAgent &agent, AgentSetupButton::Perform setup,
                                   QWidget *parent)
    : AgentRowView(parent), m_controller(controller), m_launcher(launcher), m_navigation(navigation),
      m_chooser(chooser), m_agent(agent), m_setup(std::move(setup)),
      m_scheduler(new ui::RenderScheduler(this, [this] { render(); })),
      m_summary(new AgentSetupSummary(agent)),
      m_button(new AgentSetupButton(AgentSetupPresentation::Action(), m_setup)),
      m_progress(new ui::ActivityIndicator),
      m_menu(new ui::MenuButton(QStringLiteral("ellipsis"), QSize(22, 24)))
{
    setObjectName(QStringLiteral("deepSeekRow"));
    setMinimumHeight(89);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(13, 12, 13, 12);
    layout->setSpacing(10);
    layout->addWidget(new ui::IconTile(QStringLiteral("water.waves"), ui::SystemColor::blue, 38));
    // Centred at its own height: the card's spare height must not pull name and description apart.
    layout->addWidget(m_summary, 1, Qt::AlignVCenter);
    m_button->setObjectName(QStringLiteral("setupButton"));
    m_progress->setAccessibleName(QStringLiteral("正在检查"));
    layout->addWidget(m_button);
    layout->addWidget(m_progress);
    m_menu->setAccessibleName(QStringLiteral("DeepSeek 更多操作"));
    m_menu->setMenuBuilder([this](QMenu *menu) { buildMenu(menu); });
    layout->addWidget(m_menu);

    m_scheduler->watch(&controller, &DeepSeekSource::changed);
    m_scheduler->watch(&launcher, &AgentsPageSource::changed);
    connect(&navigation, &MainWindowNavigation::deepSeekGuidanceRequestedChanged, this,
            &DeepSeekAgentRow::consumeGuidanceRequest);
    render();
}

void DeepSeekAgentRow::setAgent(const DesktopAgent &agent)
{
    if (agent == m_agent)
        return;
    m_agent = agent;
    render();
}

void DeepSeekAgentRow::render()
{
    m_summary->setAgent(m_agent);
    const std::optional<AgentSetupPresentation::Action> &action = m_agent.presentation.action;
    if (action)
        m_button->setAction(*action);
    ui::setVisibleIfChanged(m_button, action.has_value());
    ui::setEnabledIfChanged(m_button, !m_controller.deepseekPluginBusy() && !m_controller.isStopping());
    ui::setVisibleIfChanged(m_progress, !action && m_agent.presentation.showsProgress());

    // The sheet closes by itself when the guided directory connects while it shows the desktop page.
    const bool connected =
        m_sheetState.guidanceHome && m_controller.isDeepSeekDesktopConnected(*m_sheetState.guidanceHome);
    if (connected && !m_wasConnected && m_sheetState.page == DeepSeekConnectionPage::desktop)
        closeSheet();
    m_wasConnected = connected;
}

void DeepSeekAgentRow::buildMenu(QMenu *menu)
{
    using Kind = DeepSeekMenuItem::Kind;
    const DeepSeekMenuContext context{m_controller.deepSeekPreparation().desktopGuidance.has_value(),
                                      m_launcher.isLaunching(), m_controller.isStopping(),
                                      m_launcher.preferredAgentID(),
                                      m_controller.configuration().deepseekEnabled};
    for (const DeepSeekMenuItem &item : deepSeekMenuItems(m_agent, context)) {
        if (item.separated)
            menu->addSeparator();
        QAction *action = item.destructive
                              ? static_cast<QAction *>(ui::addDestructiveAction(menu, item.title))
                              : menu->addAction(item.title);
        action->setEnabled(item.enabled);
        switch (item.kind) {
        case Kind::openDesktop:
        case Kind::openTerminal:
            connect(action, &QAction::triggered, this,
                    [this, target = *item.target] { m_launcher.launch(target); });
            break;
        case Kind::moreConnections:
            connect(action, &QAction::triggered, this, &DeepSeekAgentRow::showMoreConnections);
            break;
        case Kind::preferred:
            connect(action, &QAction::triggered, this, [this] { m_launcher.setPreferredAgent(m_agent.id); });
            break;
        case Kind::disable:
            connect(action, &QAction::triggered, this, [this] { m_controller.setDeepSeekEnabled(false); });
            break;
        }
    }
}

void DeepSeekAgentRow::showMoreConnections()
{
    m_controller.clearDeepSeekPluginMessages();
    m_sheetState.setPage(DeepSeekConnectionPage::more);
    presentSheet();
}

void DeepSeekAgentRow::showDesktopGuidance()
{
    const std::optional<DeepSeekDesktopGuidance> guidance =
        m_controller.deepSeekPreparation().desktopGuidance;
    if (!guidance)
        return;
    m_controller.clearDeepSeekPluginMessages();
    m_sheetState.beginGuidance(guidance->home, guidance->needsReplacement);
    m_wasConnected = m_controller.isDeepSeekDesktopConnected(guidance->home);
    presentSheet();
    // Not cancelled with the sheet; its answer reaches the row only while the row exists.
    ui::runViewTask<bool>(m_controller.beginDeepSeekDesktopGuidance(), this,
                          [this](bool copied) { m_sheetState.setPathCopied(copied); });
}

void DeepSeekAgentRow::showEvent(QShowEvent *event)
{
    AgentRowView::showEvent(event);
    consumeGuidanceRequest();
}

void DeepSeekAgentRow::consumeGuidanceRequest()
{
    if (!isVisible() || !m_navigation.deepSeekGuidanceRequested())
        return;
    m_navigation.setDeepSeekGuidanceRequested(false);
    showDesktopGuidance();
}

void DeepSeekAgentRow::presentSheet()
{
    if (m_sheet)
        return;
    m_sheet = new DeepSeekConnectionSheet(
        m_launcher, m_controller, m_sheetState, m_chooser, [this] { closeSheet(); }, this);
    // However it goes away, the guided directory is forgotten.
    connect(m_sheet, &QDialog::finished, this, [this] { m_sheetState.guidanceHome.reset(); });
    ui::openSheet(m_sheet);
}

void DeepSeekAgentRow::closeSheet()
{
    m_sheetState.guidanceHome.reset();
    if (m_sheet)
        m_sheet->close();
}

} // namespace veltrano
