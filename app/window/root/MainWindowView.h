#pragma once

#include "app/window/core/MainWindowState.h"
#include "app/window/root/MainWindowSheets.h"
#include "app/window/views/AgentSheets.h"
#include "app/window/views/WorkspaceView.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedWidget;

namespace veltrano {

class AgentWindowState;
class AgentsPageSource;
class MacSignInView;
class MainWindowNavigation;
class MainWindowSource;
class SignInAccount;
class UpdatePanelSource;
class WindowEnvironment;
class WorkspaceSource;

namespace ui {
class RenderScheduler;
}

// The main window's root: one of the blocking update screen, the wait for the first update check,
// the sign-in screen and the workspace, each built once and switched; and the window's sheets
// (update, agent connection, install links, start-up guide) opened and closed as its state says.
class MainWindowView final : public QWidget {
    Q_OBJECT
public:
    // Everything here must outlive the view.
    struct Parts {
        MainWindowSource &source;
        WindowEnvironment &environment;
        MainWindowNavigation &navigation;
        AgentWindowState &agentWindow;
        AgentsPageSource &agents;
        SignInAccount &signIn;
        UpdatePanelSource &updates;
        WorkspaceSource &workspace;
        // Every setup button of the window ends here.
        AgentSetupSheet::Perform perform;
        // The update panel's "退出 Veltrano".
        std::function<void()> quit;
    };

    MainWindowView(Parts parts, WorkspaceView::PageFactory pages, QWidget *parent = nullptr);
    ~MainWindowView() override;

    MainWindowState &state() { return m_state; }
    QWidget *currentContent() const;
    QWidget *requiredScreen() const { return m_required; }
    QWidget *waitingScreen() const { return m_waiting; }
    MacSignInView *signIn() const { return m_signIn; }
    WorkspaceView *workspace() const { return m_workspace; }
    UpdateSheet *updateSheet() const { return m_updateSheet; }
    InstallLinksSheet *installLinksSheet() const { return m_installSheet; }
    AgentSheetPresenter *agentSheets() const { return m_agentSheets; }

    // Renders a pending change now (first display, tests); otherwise changes render on the next
    // turn of the event loop.
    void renderNow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildRequiredScreen();
    QWidget *buildWaitingScreen();
    void fillWelcomeMenu(QMenu &menu);
    void render();
    void showContent(QWidget *content);
    void syncUpdateSheet();
    void syncInstallSheet();

    Parts m_parts;
    MainWindowState m_state;
    QStackedWidget *m_stack;
    QWidget *m_required;
    QWidget *m_waiting;
    MacSignInView *m_signIn;
    WorkspaceView *m_workspace;
    AgentSheetPresenter *m_agentSheets;
    QPointer<UpdateSheet> m_updateSheet;
    QPointer<InstallLinksSheet> m_installSheet;
    std::optional<bool> m_cancelOffered;
    ui::RenderScheduler *m_scheduler;
};

} // namespace veltrano
