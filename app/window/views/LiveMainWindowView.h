#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

class AgentLaunchController;
class AgentSetupDispatcher;
class AgentWindowState;
class HostController;
class HostControllerDevicesModel;
class LiveAgentsPageSource;
class LiveDeepSeekSource;
class LiveMainWindowSource;
class LiveProjectsPageSource;
class LiveSettingsPageSource;
class LiveWorkspaceSource;
class LoginStartup;
class MacAccount;
class MacAccountController;
class MacAccountPage;
class MacAccountPageModel;
class MacSignInAccount;
class MacUpdatePanelModel;
class MainWindowView;
class QtWindowEnvironment;
class SettingsDraft;
enum class WindowPage;

namespace ui {
class DialogFileChooser;
}

// The main window's root over the application's controllers: the live sources of every page and
// sheet, the window's own agent state, the settings draft, and the pages built on demand.
class LiveMainWindowView final : public QWidget {
    Q_OBJECT
public:
    // The controllers must outlive the view; `quit` is the application's quit path.
    LiveMainWindowView(HostController &controller, AgentLaunchController &launcher,
                       LoginStartup &loginStartup, MacAccountController &account, std::function<void()> quit,
                       QWidget *parent = nullptr);
    ~LiveMainWindowView() override;

    MainWindowView *view() const { return m_view; }

private:
    QWidget *makePage(WindowPage page);
    void accountChanged();

    HostController &m_controller;
    MacAccountController &m_account;
    std::unique_ptr<QtWindowEnvironment> m_environment;
    std::unique_ptr<LiveMainWindowSource> m_source;
    std::unique_ptr<MacSignInAccount> m_signIn;
    std::unique_ptr<MacUpdatePanelModel> m_updates;
    std::unique_ptr<LiveAgentsPageSource> m_agents;
    std::unique_ptr<LiveWorkspaceSource> m_workspace;
    std::unique_ptr<LiveDeepSeekSource> m_deepSeek;
    std::unique_ptr<LiveProjectsPageSource> m_projects;
    std::unique_ptr<LiveSettingsPageSource> m_settings;
    std::unique_ptr<MacAccountPageModel> m_accountModel;
    std::unique_ptr<HostControllerDevicesModel> m_devices;
    std::unique_ptr<AgentWindowState> m_agentWindow;
    std::unique_ptr<AgentSetupDispatcher> m_dispatcher;
    std::unique_ptr<SettingsDraft> m_draft;
    std::unique_ptr<ui::DialogFileChooser> m_chooser;
    std::optional<QString> m_signedInId;
    QPointer<MacAccountPage> m_accountPage;
    MainWindowView *m_view = nullptr;
};

} // namespace veltrano
