#pragma once

#include <QStackedWidget>

#include <memory>

namespace veltrano {

class AgentLaunchController;
class HostController;
class MacAccountController;
class MacSignInAccount;
class MacSignInView;

namespace ui {
class RenderScheduler;
}

// What fills the main window: the sign-in screen on the pages that need an account while none is
// usable, else the workspace. The workspace's pages are placed here as they are built; until then
// it is an empty area.
class MainWindowContent final : public QStackedWidget {
    Q_OBJECT
public:
    // The controllers must outlive the content.
    MainWindowContent(HostController &controller, AgentLaunchController &launcher,
                      MacAccountController &account, QWidget *parent = nullptr);
    ~MainWindowContent() override;

    MacSignInView *signIn() const { return m_signIn; }
    QWidget *workspace() const { return m_workspace; }
    void render();

private:
    HostController &m_controller;
    AgentLaunchController &m_launcher;
    MacAccountController &m_account;
    std::unique_ptr<MacSignInAccount> m_signInAccount;
    MacSignInView *m_signIn;
    QWidget *m_workspace;
    ui::RenderScheduler *m_scheduler;
};

} // namespace veltrano
