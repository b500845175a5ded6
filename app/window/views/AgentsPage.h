#pragma once

#include "app/shell/types/DesktopAgent.h"
#include "app/window/core/AgentPageRules.h"
#include "app/window/views/AgentCards.h"

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QVBoxLayout;

namespace veltrano {

class AgentSetupDispatcher;
class AgentWindowState;
class AgentsPageSource;
class MainWindowNavigation;

namespace ui {
class ActivityIndicator;
class Divider;
class IconTile;
class MenuButton;
class RenderScheduler;
class SymbolLabel;
} // namespace ui

// One row of the agents list, updated in place when its agent changes.
class AgentRowView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setAgent(const DesktopAgent &agent) = 0;
};

// The card of an agent other than DeepSeek: tile, summary, next step or progress, menu.
class AgentCard : public AgentRowView {
    Q_OBJECT
public:
    AgentCard(AgentsPageSource &source, MainWindowNavigation &navigation, AgentSetupButton::Perform perform,
              std::function<void(const DesktopAgent &)> showDetails, const DesktopAgent &agent,
              QWidget *parent = nullptr);

    void setAgent(const DesktopAgent &agent) override;
    const DesktopAgent &agent() const { return m_agent; }
    ui::MenuButton *menuButton() const { return m_menu; }

private:
    void buildMenu(QMenu *menu);

    AgentsPageSource &m_source;
    MainWindowNavigation &m_navigation;
    AgentSetupButton::Perform m_perform;
    std::function<void(const DesktopAgent &)> m_showDetails;
    DesktopAgent m_agent;
    ui::IconTile *m_tile;
    AgentSetupSummary *m_summary;
    AgentSetupButton *m_button = nullptr;
    ui::ActivityIndicator *m_progress;
    ui::MenuButton *m_menu;
    bool m_initialised = false;
};

// The agents page: the device notice and one row per agent, reconciled by id, so a status poll
// that changed nothing touches no widget.
class AgentsPage : public QWidget {
    Q_OBJECT
public:
    // Builds the DeepSeek agent's own row.
    using DeepSeekRowFactory = std::function<AgentRowView *(const DesktopAgent &, AgentSetupButton::Perform)>;

    AgentsPage(AgentsPageSource &source, AgentWindowState &window, MainWindowNavigation &navigation,
               AgentSetupDispatcher &dispatcher, DeepSeekRowFactory deepSeekRow, QWidget *parent = nullptr);

    void render();
    // Rows created since the page was built (a measure for the poll that must create none).
    int rowsCreated() const { return m_rowsCreated; }
    QList<AgentRowView *> rows() const;

private:
    struct Row {
        QString key;
        bool deepSeek = false;
        QWidget *container = nullptr;
        ui::Divider *divider = nullptr;
        AgentRowView *view = nullptr;
    };

    Row makeRow(const DesktopAgent &agent);

    AgentsPageSource &m_source;
    AgentWindowState &m_window;
    MainWindowNavigation &m_navigation;
    AgentSetupDispatcher &m_dispatcher;
    DeepSeekRowFactory m_deepSeekRow;
    ui::RenderScheduler *m_scheduler;
    QWidget *m_noticePanel;
    ui::SymbolLabel *m_notice;
    QWidget *m_listPanel;
    QVBoxLayout *m_list;
    QList<Row> m_rows;
    int m_rowsCreated = 0;
};

} // namespace veltrano
