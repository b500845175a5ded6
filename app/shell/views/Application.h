#pragma once

#include "GuiDesktopServices.h"
#include "MainWindow.h"
#include "QuitPath.h"
#include "app/shell/core/AppDelegate.h"
#include "app/shell/core/AppDelegateServices.h"
#include "app/window/core/MainWindowNavigation.h"
#include "platform/ApplicationWatcher.h"
#include "platform/LaunchEvents.h"
#include "platform/SystemEvents.h"
#include "platform/TaskHandle.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"

#include <QObject>

#include <memory>

namespace veltrano {

class AgentChooserDialog;
class AgentLaunchController;
class HostController;
class HostControllerAccountBinding;
class HostControllerLaunchHost;
class LibsecretStore;
class LoginItem;
class LoginStartup;
class MacAccountController;
class PageScreenshots;
class StatusBarMenu;

// The composition root of Veltrano: creates the single controllers in their order (the host
// controller and the open-at-login switch now, the launcher and the account controller on first
// use), the delegate, the status-bar menu and the main window, and wires the platform's launch
// events, activation, wake, applications quitting and the quit path to the delegate.
class Application final : public QObject, public AppDelegateServices {
    Q_OBJECT

public:
    // `launchEvents` already made this process the bundle's one instance.
    explicit Application(std::unique_ptr<LaunchEvents> launchEvents, QObject *parent = nullptr);
    ~Application() override;

    // What the process sets up once its QApplication exists, before anything is shown: it keeps
    // running without a window, and Qt's own texts (the file dialogs') are in Chinese like ours.
    static void prepareProcess();

    // The start-up: URLs of the launch first, then the delegate's sequence.
    void start(const LaunchArguments &launch);

    AppDelegate &delegate() { return *m_delegate; }
    HostController &controller() { return *m_controller; }
    // Null until the window was first opened.
    MainWindow *mainWindow() const { return m_mainWindow.get(); }

private:
    // AppDelegateServices.
    void buildStatusBarMenu(Action openMainWindow) override;
    void upgradeClaudePluginOnStartup() override;
    void refreshCodexLoginSetup() override;
    void refreshDeepSeekPreparation() override;
    void refreshAfterActivationOrWake() override;
    void beginAgentStartup() override;
    bool isAccountConnected() const override;
    bool canStart() const override;
    void start() override;
    bool quitWhenStopped() override;
    bool isUpdateRequired() const override;
    void beginInteractiveUpdate() override;
    void whenInteractiveReady(bool refresh, Action action) override;
    void whenStartupAgentReady(Action action) override;
    void setUpdaterActive(bool active) override;
    bool hasStartupTarget() const override;
    void autoLaunchOnStart() override;
    PreferredActionFacts preferredActionFacts() const override;
    void launchPreferred(Action onFailure) override;
    void cancelLaunch() override;
    void restoreAccount() override;
    void whenAccountLoaded(Action action) override;
    void setAccountActive(bool active) override;
    bool isApplicationActive() const override;
    void observeApplicationsQuitting() override;
    void observeWake() override;
    void setPage(WindowPage page) override;
    void requestDeepSeekGuidance() override;
    void refreshLoginStartup() override;
    void showMainWindow() override;
    bool isMainWindowVisible() const override;

    AgentLaunchController &launcher() const;
    MacAccountController &account() const;
    // The window's root view, created with the window and kept with it.
    QWidget *makeWindowContent();
    void applicationStateChanged(Qt::ApplicationState state);
    void updateWatching();

    // Declared in the order of creation; destroyed the other way round.
    UserDefaults m_defaults;
    GuiDesktopServices m_desktop;
    MainWindowNavigation m_navigation; // the window's page; set by the delegate, read by the window
    std::unique_ptr<HostController> m_controller;
    std::unique_ptr<LoginItem> m_loginItem;
    std::unique_ptr<LoginStartup> m_loginStartup;
    mutable std::unique_ptr<HostControllerLaunchHost> m_launchHost;
    mutable std::unique_ptr<AgentChooserDialog> m_chooser;
    mutable std::unique_ptr<AgentLaunchController> m_launcher;
    mutable std::unique_ptr<HostControllerAccountBinding> m_accountBinding;
    mutable std::unique_ptr<LibsecretStore> m_secrets;
    mutable std::unique_ptr<MacAccountController> m_account;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<StatusBarMenu> m_statusBarMenu;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<PageScreenshots> m_pageScreenshots;
    std::unique_ptr<LaunchEvents> m_launchEvents;
    std::unique_ptr<ApplicationWatcher> m_deepSeekDesktopObserver;
    std::unique_ptr<SystemEvents> m_wakeObserver;
    std::unique_ptr<TerminationSignals> m_signals;
    std::unique_ptr<QuitPath> m_quitPath;
    bool m_active = false;
    TaskHandle m_restore;
    TaskHandle m_desktopEntry;
};

} // namespace veltrano
