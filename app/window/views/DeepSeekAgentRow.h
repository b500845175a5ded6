#pragma once

#include "app/window/views/AgentsPage.h"
#include "app/window/views/DeepSeekConnectionSheet.h"

#include <QPointer>

namespace veltrano {

class DeepSeekSource;

// The DeepSeek card: its state and next step, the DeepSeek ways of opening it, and the connection
// sheet it owns. The only consumer of the window's request to show the desktop plug-in guidance.
class DeepSeekAgentRow : public AgentRowView {
    Q_OBJECT
public:
    DeepSeekAgentRow(DeepSeekSource &controller, AgentsPageSource &launcher, MainWindowNavigation &navigation,
                     ui::FileChooser &chooser, const DesktopAgent &agent, AgentSetupButton::Perform setup,
                     QWidget *parent = nullptr);

    void setAgent(const DesktopAgent &agent) override;
    DeepSeekSheetState &sheetState() { return m_sheetState; }
    DeepSeekConnectionSheet *sheet() const { return m_sheet; }
    ui::MenuButton *menuButton() const { return m_menu; }
    // The menu item "更多连接方式…".
    void showMoreConnections();
    // Starts the desktop plug-in guidance when the host has some pending.
    void showDesktopGuidance();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void buildMenu(QMenu *menu);
    void consumeGuidanceRequest();
    void presentSheet();
    void closeSheet();

    DeepSeekSource &m_controller;
    AgentsPageSource &m_launcher;
    MainWindowNavigation &m_navigation;
    ui::FileChooser &m_chooser;
    DesktopAgent m_agent;
    AgentSetupButton::Perform m_setup;
    DeepSeekSheetState m_sheetState;
    QPointer<DeepSeekConnectionSheet> m_sheet;
    bool m_wasConnected = false;
    ui::RenderScheduler *m_scheduler;
    AgentSetupSummary *m_summary;
    AgentSetupButton *m_button;
    ui::ActivityIndicator *m_progress;
    ui::MenuButton *m_menu;
};

} // namespace veltrano
