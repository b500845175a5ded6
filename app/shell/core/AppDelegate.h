#pragma once

#include "AppDelegateServices.h"
#include "app/shell/types/PreferredAction.h"
#include "app/shell/types/StartupAction.h"
#include "app/shell/types/StartupIntent.h"
#include "platform/LaunchEvents.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

// The application's delegate: works out what the launch is for and carries it out, handles the
// Dock launcher's URL at any time, and reacts to activation, reopen, wake, the DeepSeek desktop
// application quitting, and quit. Main thread only; every closure it hands out holds it weakly.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    enum class TerminateReply { now, later };

    // `services` must outlive the delegate.
    explicit AppDelegate(AppDelegateServices &services, QObject *parent = nullptr);

    // The start-up sequence, once, when launching has finished.
    void applicationDidFinishLaunching(const LaunchArguments &launch);
    // URLs opened with the application, before or after start-up.
    void openUrls(const QStringList &urls);
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    // Opens the main window; false: nothing else to do.
    bool applicationShouldHandleReopen();
    TerminateReply applicationShouldTerminate();
    void openMainWindow();

    // The launcher's DeepSeek desktop guidance hook.
    void showDeepSeekDesktopGuidance();
    // An application quit (none: without a bundle identifier).
    void applicationTerminated(const std::optional<QString> &bundleIdentifier);
    void systemWoke();

    // What the preferred action does when it is not a launch, which the delegate runs itself.
    static void perform(PreferredAction action, AppDelegateServices &services,
                        const std::function<void()> &openMainWindow);

private:
    void perform(StartupAction action);
    void withInteractiveUpdateCheck(const std::function<void()> &body);
    void performLauncher();
    // `call` on this delegate while it exists.
    std::function<void()> weakly(void (AppDelegate::*call)());

    AppDelegateServices &m_services;
    StartupIntent m_intent;
};

} // namespace veltrano
