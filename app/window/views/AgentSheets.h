#pragma once

#include "app/shell/types/AutomaticAgentSetup.h"
#include "app/shell/types/DesktopAgent.h"
#include "app/window/core/AgentPageRules.h"

#include <QDialog>
#include <QPointer>
#include <QSet>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veltrano {

class AgentConnectionRows;
class AgentSetupButton;
class AgentSetupDescription;
class AgentStateBadge;
class AgentWindowState;
class AgentsPageSource;

namespace ui {
class ActivityIndicator;
class IconTile;
class RenderScheduler;
} // namespace ui

// The connection details of one agent; follows the launcher's live entry for that agent.
class AgentConnectionSheet : public QDialog {
    Q_OBJECT
public:
    AgentConnectionSheet(AgentsPageSource &source, const DesktopAgent &selected,
                         std::function<void()> dismiss, QWidget *parent = nullptr);

    void render();

private:
    AgentsPageSource &m_source;
    DesktopAgent m_selected;
    std::function<void()> m_dismiss;
    QLabel *m_title;
    QLabel *m_notice;
    AgentConnectionRows *m_rows;
};

// The start-up agent guide: the built-in agents that still need installing or configuring, each
// with its next step. It closes itself once, when its rows go from some to none.
class AgentSetupSheet : public QDialog {
    Q_OBJECT
public:
    using Perform = std::function<void(const AgentSetupPresentation::Action &)>;

    AgentSetupSheet(AgentsPageSource &source, AgentSetupGuide initialGuide, Perform action,
                    std::function<void()> dismiss, QWidget *parent = nullptr);

    const AgentSetupSheetRows &current() const { return m_current; }
    void render();

private:
    // One agent's row, kept while the agent is listed and updated in place.
    struct Row {
        QString key;
        QWidget *container = nullptr;
        QWidget *divider = nullptr;
        QHBoxLayout *layout = nullptr;
        ui::IconTile *tile = nullptr;
        QLabel *name = nullptr;
        AgentStateBadge *badge = nullptr;
        AgentSetupDescription *description = nullptr;
        AgentSetupButton *button = nullptr;       // made when the row first offers a step
        ui::ActivityIndicator *spinner = nullptr; // made when the row first shows progress
    };

    Row makeRow(const DesktopAgent &agent);
    void updateRow(Row &row, const DesktopAgent &agent);

    AgentsPageSource &m_source;
    AgentSetupGuide m_initialGuide;
    Perform m_action;
    std::function<void()> m_dismiss;
    QSet<QString> m_startedActions;
    AgentSetupSheetRows m_current;
    bool m_rendered = false;
    bool m_dismissed = false;
    ui::RenderScheduler *m_scheduler = nullptr;
    ui::IconTile *m_tile;
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_panel;
    QVBoxLayout *m_rows;
    QList<Row> m_rowList;
};

// Presents the window's agent sheets while its state names them: the connection sheet while
// `detailAgent` is set, the guide while `startupAgentGuide` is set. Every way of closing a sheet
// clears its state; `guideClosed` runs on the turn after the guide has gone, whatever closed it.
class AgentSheetPresenter : public QObject {
    Q_OBJECT
public:
    AgentSheetPresenter(AgentsPageSource &source, AgentWindowState &state, AgentSetupSheet::Perform action,
                        QWidget *window);

    void setGuideClosedHandler(std::function<void()> handler) { m_guideClosed = std::move(handler); }
    AgentConnectionSheet *connectionSheet() const { return m_connection; }
    AgentSetupSheet *guideSheet() const { return m_guide; }

private:
    void sync();

    AgentsPageSource &m_source;
    AgentWindowState &m_state;
    AgentSetupSheet::Perform m_action;
    QWidget *m_window;
    std::function<void()> m_guideClosed;
    QPointer<AgentConnectionSheet> m_connection;
    QPointer<AgentSetupSheet> m_guide;
};

} // namespace veltrano
