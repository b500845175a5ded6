/*
 * Carries out the application's start-up and lifecycle reactions over the services interface.
 * Finishing launch wires up the menu and observers, then defers the start-up decision until the
 * account is loaded; m_intent turns the start-up origin, or a later launcher URL, into a
 * StartupAction that perform runs. Launcher requests wait for interactive readiness and an update
 * check before running the preferred action. Closures handed to services hold the delegate through
 * a QPointer, so they do nothing once it is gone.
 */
#include "AppDelegate.h"

#include "app/host/DeepSeekDesktop.h"
#include "app/shell/types/StartupOrigin.h"
#include "platform/Logging.h"

#include <QPointer>

namespace veltrano {

VELTRANO_LOGGING_CATEGORY(delegateLog, "veltrano.shell.delegate")

AppDelegate::AppDelegate(AppDelegateServices &services, QObject *parent)
    : QObject(parent), m_services(services)
{
}

// Wraps a member call in a closure that checks a QPointer first, so services may keep it and run
// it after the delegate is destroyed; it then does nothing.
std::function<void()> AppDelegate::weakly(void (AppDelegate::*call)())
{
    return [self = QPointer<AppDelegate>(this), call] {
        if (self)
            (self.data()->*call)();
    };
}

void AppDelegate::applicationDidFinishLaunching(const LaunchArguments &launch)
{
    m_services.buildStatusBarMenu(weakly(&AppDelegate::openMainWindow));
    m_services.upgradeClaudePluginOnStartup();
    m_services.refreshCodexLoginSetup();
    m_services.observeApplicationsQuitting();
    m_services.observeWake();
    m_services.restoreAccount();
    m_services.setAccountActive(m_services.isApplicationActive());
    // The launch depends on the stored session, which the keychain may hand over only after its
    // unlock prompt; the tray is up meanwhile.
    const StartupOrigin origin = startupOrigin(launch.event, launch.startService);
    m_services.whenAccountLoaded([self = QPointer<AppDelegate>(this), origin] {
        if (!self)
            return;
        // finish may return no action, in which case nothing more runs here; the log prints -1 for
        // that case.
        const auto action = self->m_intent.finish(origin);
        qCDebug(delegateLog) << "start-up origin" << int(origin) << "action" << (action ? int(*action) : -1);
        if (action)
            self->perform(*action);
    });
}

void AppDelegate::perform(StartupAction action)
{
    switch (action) {
    case StartupAction::interactive:
    // Without a connected account both cases only open the main window and stop. With one, only
    // interactive opens the window. For example, a login start with a connected account starts the
    // service without showing anything, then auto-launches once the agent is ready, if a startup
    // target is set.
    case StartupAction::login: {
        const bool connected = m_services.isAccountConnected();
        if (!connected || action == StartupAction::interactive)
            openMainWindow();
        if (!connected)
            return;
        if (m_services.canStart()) {
            m_services.start();
            if (m_services.hasStartupTarget()) {
                m_services.whenStartupAgentReady([self = QPointer<AppDelegate>(this)] {
                    if (self)
                        self->m_services.autoLaunchOnStart();
                });
            }
        }
        return;
    }
    // A service start only starts the service: no window, no auto-launch.
    case StartupAction::service: m_services.start(); return;
    case StartupAction::launcher:
        qCDebug(delegateLog) << "launcher request";
        // The first argument is true only when the application is not active.
        m_services.whenInteractiveReady(
            !m_services.isApplicationActive(), [self = QPointer<AppDelegate>(this)] {
                if (self)
                    self->withInteractiveUpdateCheck(self->weakly(&AppDelegate::performLauncher));
            });
        return;
    }
}

void AppDelegate::withInteractiveUpdateCheck(const std::function<void()> &body)
{
    // A required update opens the main window in place of running body.
    if (m_services.isUpdateRequired())
        openMainWindow();
    else
        body();
}

void AppDelegate::performLauncher()
{
    const PreferredAction action = preferredAction(m_services.preferredActionFacts());
    qCDebug(delegateLog) << "launcher action" << int(action);
    // configure and manage open a window page through the static perform; only launch carries on
    // below.
    if (action != PreferredAction::launch) {
        perform(action, m_services, weakly(&AppDelegate::openMainWindow));
        return;
    }
    // If the launch fails, the user is taken to the connection page of the main window.
    m_services.launchPreferred([self = QPointer<AppDelegate>(this)] {
        if (!self)
            return;
        self->m_services.setPage(WindowPage::connection);
        self->openMainWindow();
    });
}

void AppDelegate::perform(PreferredAction action, AppDelegateServices &services,
                          const std::function<void()> &openMainWindow)
{
    switch (action) {
    case PreferredAction::configure:
        services.setPage(WindowPage::connection);
        openMainWindow();
        return;
    case PreferredAction::manage:
        services.setPage(WindowPage::agents);
        openMainWindow();
        return;
    // No failure callback here, so a failed launch opens nothing.
    case PreferredAction::launch: services.launchPreferred({}); return;
    }
}

void AppDelegate::openMainWindow()
{
    qCDebug(delegateLog) << "open main window";
    // Every opening also begins the interactive update and agent startup and re-reads the login
    // setting before showing the window.
    m_services.beginInteractiveUpdate();
    m_services.beginAgentStartup();
    m_services.refreshLoginStartup();
    m_services.showMainWindow();
}

void AppDelegate::openUrls(const QStringList &urls)
{
    // Only the first launcher URL is acted on; the loop returns after it whether or not m_intent
    // yields an action.
    for (const QString &url : urls) {
        if (!StartupIntent::isLauncherURL(url))
            continue;
        if (const auto action = m_intent.openLauncher())
            perform(*action);
        return;
    }
}

void AppDelegate::applicationDidBecomeActive()
{
    m_services.refreshLoginStartup();
    m_services.refreshCodexLoginSetup();
    if (m_services.isMainWindowVisible())
        m_services.beginAgentStartup();
    m_services.setAccountActive(true);
    m_services.setUpdaterActive(true);
    m_services.refreshAfterActivationOrWake();
}

void AppDelegate::applicationDidResignActive()
{
    m_services.setAccountActive(false);
    m_services.setUpdaterActive(false);
}

bool AppDelegate::applicationShouldHandleReopen()
{
    openMainWindow();
    return false;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    m_services.setAccountActive(false);
    // The running launch is cancelled before the quit decision is taken.
    m_services.cancelLaunch();
    return m_services.quitWhenStopped() ? TerminateReply::later : TerminateReply::now;
}

void AppDelegate::showDeepSeekDesktopGuidance()
{
    m_services.setPage(WindowPage::agents);
    m_services.requestDeepSeekGuidance();
    openMainWindow();
}

void AppDelegate::applicationTerminated(const std::optional<QString> &bundleIdentifier)
{
    // Only quits with DeepSeekDesktop::identifier matter; a missing identifier never matches, so
    // it returns here.
    if (bundleIdentifier != DeepSeekDesktop::identifier)
        return;
    // Queued onto the event loop rather than run inside the notification. Qt drops the queued call
    // if this context object is destroyed first, which the raw this capture relies on.
    QMetaObject::invokeMethod(
        this, [this] { m_services.refreshDeepSeekPreparation(); }, Qt::QueuedConnection);
}

void AppDelegate::systemWoke()
{
    QMetaObject::invokeMethod(
        this, [this] { m_services.refreshAfterActivationOrWake(); }, Qt::QueuedConnection);
}

} // namespace veltrano
