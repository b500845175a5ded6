#include "app/window/views/AgentSheets.h"

#include "app/window/core/AgentWindowState.h"
#include "app/window/core/AgentsPageSource.h"
#include "app/window/views/AgentCards.h"
#include "ui/ActivityIndicator.h"
#include "ui/ButtonStyles.h"
#include "ui/Controls.h"
#include "ui/IconTile.h"
#include "ui/PanelBorder.h"
#include "ui/RenderScheduler.h"
#include "ui/RowList.h"
#include "ui/Sheet.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/WidgetUpdates.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace veltrano {

AgentConnectionSheet::AgentConnectionSheet(AgentsPageSource &source, const DesktopAgent &selected,
                                           std::function<void()> dismiss, QWidget *parent)
    : QDialog(parent), m_source(source), m_selected(selected), m_dismiss(std::move(dismiss)),
      m_title(ui::plainLabel()), m_notice(ui::plainLabel()), m_rows(new AgentConnectionRows)
{
    setObjectName(QStringLiteral("agentConnectionSheet"));
    setFixedWidth(425);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(14);
    QFont title = ui::font(ui::TextStyle::title3);
    title.setBold(true);
    m_title->setFont(title);
    m_title->setWordWrap(true);
    m_notice->setFont(ui::font(ui::TextStyle::callout));
    m_notice->setWordWrap(true);
    ui::tintText(m_notice, ui::SystemColor::secondaryLabel);
    layout->addWidget(m_title);
    layout->addWidget(m_notice);
    layout->addWidget(m_rows);
    layout->addStretch();
    auto *footer = new QHBoxLayout;
    footer->addStretch();
    auto *done = new QPushButton(QStringLiteral("完成"));
    ui::makeBordered(done);
    done->setObjectName(QStringLiteral("done"));
    footer->addWidget(done);
    layout->addLayout(footer);
    ui::wireDefaultButton(this, done);
    connect(done, &QPushButton::clicked, this, [this] { m_dismiss(); });
    // Escape or the window manager closing the sheet count as a dismissal too.
    connect(this, &QDialog::rejected, this, [this] { m_dismiss(); });
    // Rendered on the next turn, never inside a click or a controller's own signal.
    auto *scheduler = new ui::RenderScheduler(this, [this] { render(); });
    scheduler->watch(&source, &AgentsPageSource::changed);
    render();
}

void AgentConnectionSheet::render()
{
    const QList<DesktopAgent> agents = m_source.agents();
    const DesktopAgent agent = liveAgent(agents, m_selected);
    ui::setSheetTitle(this, m_title, agentConnectionSheetTitle(agent));
    const std::optional<QString> notice =
        agent.connections.isEmpty() ? m_source.deviceConnectionNotice() : std::nullopt;
    ui::setTextIfChanged(m_notice, notice.value_or(QString()));
    ui::setVisibleIfChanged(m_notice, notice.has_value());
    m_rows->setEntries(agent.connections, automaticAgentFromString(agent.id));
}

AgentSetupSheet::AgentSetupSheet(AgentsPageSource &source, AgentSetupGuide initialGuide, Perform action,
                                 std::function<void()> dismiss, QWidget *parent)
    : QDialog(parent), m_source(source), m_initialGuide(initialGuide), m_action(std::move(action)),
      m_dismiss(std::move(dismiss)),
      m_tile(new ui::IconTile(agentSetupGuideSymbol(initialGuide), ui::SystemColor::blue, 38)),
      m_title(ui::plainLabel()), m_subtitle(ui::plainLabel()), m_panel(new QWidget),
      m_rows(new QVBoxLayout(m_panel))
{
    setObjectName(QStringLiteral("agentSetupSheet"));
    setFixedWidth(466);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(17);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(m_tile);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title->setFont(ui::systemFont(18, QFont::Bold));
    m_subtitle->setFont(ui::font(ui::TextStyle::callout));
    ui::tintText(m_subtitle, ui::SystemColor::secondaryLabel);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    ui::panelBorder(m_panel);
    layout->addWidget(m_panel);

    auto *footer = new QHBoxLayout;
    footer->addStretch();
    auto *later = new QPushButton(QStringLiteral("稍后"));
    ui::makeBordered(later);
    later->setObjectName(QStringLiteral("later"));
    footer->addWidget(later);
    layout->addLayout(footer);
    ui::wireDefaultButton(this, nullptr);
    connect(later, &QPushButton::clicked, this, [this] { m_dismiss(); });
    connect(this, &QDialog::rejected, this, [this] { m_dismiss(); });
    // Rendered on the next turn: a row's button must never be deleted inside its own click.
    m_scheduler = new ui::RenderScheduler(this, [this] { render(); });
    m_scheduler->watch(&source, &AgentsPageSource::changed);
    render();
}

void AgentSetupSheet::render()
{
    const AgentSetupSheetRows next = agentSetupSheetRows(m_source.agents(), m_initialGuide, m_startedActions);
    const bool hadRows = m_rendered && !m_current.rows.isEmpty();
    const bool changed = !m_rendered || next != m_current;
    m_rendered = true;
    m_current = next;
    if (changed) {
        m_tile->setSymbol(agentSetupGuideSymbol(next.guide));
        ui::setSheetTitle(this, m_title, agentSetupGuideTitle(next.guide));
        ui::setTextIfChanged(m_subtitle, agentSetupGuideSubtitle(next.guide));
        ui::reconcileRows(
            m_rowList, m_current.rows, m_rows, [](const DesktopAgent &agent) { return agent.id; },
            [this](Row &row, const DesktopAgent &agent) { updateRow(row, agent); },
            [this](const DesktopAgent &agent) { return makeRow(agent); });
    }
    // Only the edge from some rows to none closes the guide, and only once.
    if (hadRows && next.rows.isEmpty() && !m_dismissed) {
        m_dismissed = true;
        m_dismiss();
    }
}

AgentSetupSheet::Row AgentSetupSheet::makeRow(const DesktopAgent &agent)
{
    Row row;
    QVBoxLayout *column = ui::beginRow(row, new ui::Divider);

    auto *line = new QWidget;
    line->setObjectName(QStringLiteral("guideRow:") + agent.id);
    line->setMinimumHeight(58);
    column->addWidget(line);
    row.layout = new QHBoxLayout(line);
    row.layout->setContentsMargins(12, 9, 12, 9);
    row.layout->setSpacing(10);
    row.tile = new ui::IconTile(agent.symbol, agentTileColor(agent.id), 32);
    row.layout->addWidget(row.tile);

    auto *text = new QVBoxLayout;
    text->setSpacing(4);
    auto *title = new QHBoxLayout;
    title->setSpacing(7);
    row.name = ui::plainLabel();
    row.name->setFont(ui::systemFont(ui::pixelSize(ui::TextStyle::callout), QFont::DemiBold));
    title->addWidget(row.name);
    row.badge = new AgentStateBadge(agent.presentation.state);
    title->addWidget(row.badge);
    title->addStretch();
    text->addLayout(title);
    row.description = new AgentSetupDescription;
    text->addWidget(row.description);
    row.layout->addLayout(text, 1);
    updateRow(row, agent);
    return row;
}

void AgentSetupSheet::updateRow(Row &row, const DesktopAgent &agent)
{
    row.tile->setSymbol(agent.symbol);
    ui::setTextIfChanged(row.name, agentSetupRowName(agent, m_current.guide));
    row.badge->setState(agent.presentation.state);
    const bool configure = m_current.guide == AgentSetupGuide::configure;
    if (configure)
        row.description->setPresentation(agent.presentation);
    ui::setVisibleIfChanged(row.description, configure);

    const std::optional<AgentSetupPresentation::Action> &action = agent.presentation.action;
    if (action && !row.button) {
        row.button =
            new AgentSetupButton(*action, [this, id = row.key](const AgentSetupPresentation::Action &step) {
                m_startedActions.insert(id);
                m_action(step);
                m_scheduler->request();
            });
        row.layout->addWidget(row.button);
    } else if (action) {
        row.button->setAction(*action);
    }
    if (row.button)
        ui::setVisibleIfChanged(row.button, action.has_value());

    const bool progress = !action && agent.presentation.showsProgress();
    if (progress && !row.spinner) {
        row.spinner = new ui::ActivityIndicator;
        row.spinner->setAccessibleName(QStringLiteral("正在检查"));
        row.layout->addWidget(row.spinner);
    }
    if (row.spinner)
        ui::setVisibleIfChanged(row.spinner, progress);
}

AgentSheetPresenter::AgentSheetPresenter(AgentsPageSource &source, AgentWindowState &state,
                                         AgentSetupSheet::Perform action, QWidget *window)
    : QObject(window), m_source(source), m_state(state), m_action(std::move(action)), m_window(window)
{
    connect(&state, &AgentWindowState::changed, this, &AgentSheetPresenter::sync);
    sync();
}

void AgentSheetPresenter::sync()
{
    if (m_state.detailAgent() && !m_connection) {
        m_connection = new AgentConnectionSheet(
            m_source, *m_state.detailAgent(), [this] { m_state.setDetailAgent(std::nullopt); }, m_window);
        ui::openSheet(m_connection);
    } else if (!m_state.detailAgent() && m_connection) {
        m_connection->close();
    }

    if (m_state.startupAgentGuide() && !m_guide) {
        m_guide = new AgentSetupSheet(
            m_source, *m_state.startupAgentGuide(), m_action,
            [this] { m_state.setStartupAgentGuide(std::nullopt); }, m_window);
        // Qt sends `destroyed` from inside the sheet's destructor: the pointer is cleared there and
        // the report waits for the next turn, so that nothing it sets off reaches the dying sheet.
        connect(m_guide, &QObject::destroyed, this, [this] {
            m_guide = nullptr;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_guideClosed)
                        m_guideClosed();
                },
                Qt::QueuedConnection);
        });
        ui::openSheet(m_guide);
    } else if (!m_state.startupAgentGuide() && m_guide) {
        m_guide->close();
    }
}

} // namespace veltrano
