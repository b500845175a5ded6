#pragma once

#include "app/shell/types/PreferredAction.h"
#include "app/window/types/WindowPage.h"

#include <functional>

namespace veltrano {

// Everything the application delegate calls on the controllers, the window and the status-bar
// menu, one member per call, so that its sequences can be followed over a fake. The application
// supplies the real one over the single controllers; the launcher and the account controller are
// created on first use behind it.
class AppDelegateServices {
public:
    using Action = std::function<void()>;

    virtual ~AppDelegateServices() = default;

    // Status-bar menu, given the action that opens the main window.
    virtual void buildStatusBarMenu(Action openMainWindow) = 0;

    // Host controller.
    virtual void upgradeClaudePluginOnStartup() = 0;
    virtual void refreshCodexLoginSetup() = 0;
    virtual void refreshDeepSeekPreparation() = 0;
    virtual void refreshAfterActivationOrWake() = 0;
    virtual void beginAgentStartup() = 0;
    virtual bool isAccountConnected() const = 0;
    virtual bool canStart() const = 0;
    virtual void start() = 0;
    // True: the process must wait for the host controller's termination reply.
    virtual bool quitWhenStopped() = 0;

    // Update controller (the host controller's).
    virtual bool isUpdateRequired() const = 0;
    virtual void beginInteractiveUpdate() = 0;
    virtual void whenInteractiveReady(bool refresh, Action action) = 0;
    virtual void whenStartupAgentReady(Action action) = 0;
    virtual void setUpdaterActive(bool active) = 0;

    // Agent launcher.
    virtual bool hasStartupTarget() const = 0;
    virtual void autoLaunchOnStart() = 0;
    virtual PreferredActionFacts preferredActionFacts() const = 0;
    virtual void launchPreferred(Action onFailure) = 0;
    virtual void cancelLaunch() = 0;

    // Account controller.
    virtual void restoreAccount() = 0;
    // Runs `action` once the account controller has read the keychain (at once when it has).
    virtual void whenAccountLoaded(Action action) = 0;
    virtual void setAccountActive(bool active) = 0;

    // Application, observers, navigation and the main window.
    virtual bool isApplicationActive() const = 0;
    // Starts reporting applications that quit and system wake to the delegate.
    virtual void observeApplicationsQuitting() = 0;
    virtual void observeWake() = 0;
    virtual void setPage(WindowPage page) = 0;
    virtual void requestDeepSeekGuidance() = 0;
    virtual void refreshLoginStartup() = 0;
    // Creates the window on first use, then shows it, activated and in front.
    virtual void showMainWindow() = 0;
    virtual bool isMainWindowVisible() const = 0;
};

} // namespace veltrano
