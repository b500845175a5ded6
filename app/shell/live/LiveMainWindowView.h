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
class LiveAccountPageSource;
class LiveAgentsPageSource;
class LiveDeepSeekSource;
class LiveDevicesHostSource;
class LiveMainWindowSource;
class LiveProjectsPageSource;
class LiveSettingsPageSource;
class LiveSignInAccount;
class LiveUpdatePanelSource;
class LiveWorkspaceSource;
class LoginStartup;
class MacAccount;
class MacAccountController;
class MacAccountPage;
class MainWindowNavigation;
class MainWindowView;
class QtWindowEnvironment;
class SettingsDraft;
enum class WindowPage;

namespace ui {
class DialogFileChooser;
}

// The main window's root over the application's controllers: the live sources of every page and
// sheet, the window's own agent state, the settings draft, and the pages built on demand. It owns
// the sources and the view, the view declared last: the view and its pages, which read the
// sources, go first.
class LiveMainWindowView final : public QWidget {
    Q_OBJECT
public:
    // The controllers and `navigation` must outlive the view; `quit` is the application's quit path.
    LiveMainWindowView(HostController &controller, AgentLaunchController &launcher,
                       LoginStartup &loginStartup, MacAccountController &account,
                       MainWindowNavigation &navigation, std::function<void()> quit,
                       QWidget *parent = nullptr);
    ~LiveMainWindowView() override;

    MainWindowView *view() const { return m_view.get(); }

private:
    QWidget *makePage(WindowPage page);
    void accountChanged();

    HostController &m_controller;
    MacAccountController &m_account;
    MainWindowNavigation &m_navigation;
    std::unique_ptr<QtWindowEnvironment> m_environment;
    std::unique_ptr<LiveMainWindowSource> m_source;
    std::unique_ptr<LiveSignInAccount> m_signIn;
    std::unique_ptr<LiveUpdatePanelSource> m_updates;
    std::unique_ptr<LiveAgentsPageSource> m_agents;
    std::unique_ptr<LiveWorkspaceSource> m_workspace;
    std::unique_ptr<LiveDeepSeekSource> m_deepSeek;
    std::unique_ptr<LiveProjectsPageSource> m_projects;
    std::unique_ptr<LiveSettingsPageSource> m_settings;
    std::unique_ptr<LiveAccountPageSource> m_accountSource;
    std::unique_ptr<LiveDevicesHostSource> m_devices;
    std::unique_ptr<AgentWindowState> m_agentWindow;
    std::unique_ptr<AgentSetupDispatcher> m_dispatcher;
    std::unique_ptr<SettingsDraft> m_draft;
    std::unique_ptr<ui::DialogFileChooser> m_chooser;
    std::optional<QString> m_signedInId;
    QPointer<MacAccountPage> m_accountPage;
    std::unique_ptr<MainWindowView> m_view; // a child widget, deleted before the sources above
};

} // namespace veltrano
