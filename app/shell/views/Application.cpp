/*
 * Builds and owns the shell's long-lived parts and implements AppDelegateServices, mostly by
 * forwarding to the host controller, its updater, the launcher or the account controller. The
 * launcher and account controller are made lazily by const accessors, which is why their members
 * are mutable. Termination signals, session end, launch events, application state, wake and the
 * DeepSeek desktop app quitting are routed to the delegate or to the quit path, so every quit
 * request passes through one place. Start-up goes through start(), which hands launch URLs to the
 * delegate before its finishing sequence.
 */
#include "Application.h"

#include "AgentChooserDialog.h"
#include "PageScreenshots.h"
#include "StatusBarMenu.h"
#include "app/account/core/AccountHostBinding.h"
#include "app/account/core/MacAccountController.h"
#include "app/host/DeepSeekDesktop.h"
#include "app/host/HostController.h"
#include "app/shell/core/AgentLaunchController.h"
#include "app/shell/core/AgentLaunchHost.h"
#include "app/shell/core/LoginStartup.h"
#include "app/shell/live/LiveMainWindowView.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/LibsecretStore.h"
#include "platform/Logging.h"
#include "platform/ProcessInspection.h"
#include "platform/XdgLoginItem.h"
#include "shared/AppData.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>
#include <QTranslator>

namespace veltrano {

// Category for this file's warnings, such as a missing Qt translation.
VELTRANO_LOGGING_CATEGORY(applicationLog, "veltrano.shell.application")

Application::Application(std::unique_ptr<LaunchEvents> launchEvents, QObject *parent)
    : QObject(parent), m_defaults(UserDefaults::standardPath()),
      m_controller(std::make_unique<HostController>(AppData::live(), Bundle::main(), m_defaults,
                                                    SystemClock::instance(), &m_desktop)),
      m_loginItem(std::make_unique<XdgLoginItem>(
          XdgLoginItem::forMainBundle([](const QUrl &folder) { QDesktopServices::openUrl(folder); }))),
      m_loginStartup(std::make_unique<LoginStartup>(*m_loginItem)),
      m_delegate(std::make_unique<AppDelegate>(*this)), m_launchEvents(std::move(launchEvents)),
      m_signals(std::make_unique<TerminationSignals>()), m_quitPath(std::make_unique<QuitPath>(*m_delegate))
{
    // When the controller answers a termination request, the quit path is told it may go on.
    m_controller->setTerminationReply([this] { m_quitPath->terminationAllowed(); });
    m_quitPath->interceptApplicationQuit();
    // Process termination signals take the same quit path as the menu and window requests.
    connect(m_signals.get(), &TerminationSignals::received, m_quitPath.get(), &QuitPath::request);
    // The end of the desktop session goes the same way.
    connect(qApp, &QGuiApplication::commitDataRequest, m_quitPath.get(),
            [this](QSessionManager &) { m_quitPath->request(); });
    // URLs opened while running go straight to the delegate; those carried by the launch itself
    // are handed over in start().
    connect(m_launchEvents.get(), &LaunchEvents::urlsOpened, m_delegate.get(), &AppDelegate::openUrls);
    connect(m_launchEvents.get(), &LaunchEvents::reopened, m_delegate.get(),
            [this] { m_delegate->applicationShouldHandleReopen(); });
}

void Application::prepareProcess()
{
    // A status-bar application: closing its window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Veltrano"));
    // Chinese whatever the desktop's language: every text of ours is.
    auto *translator = new QTranslator(qApp);
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), directory)) {
        QCoreApplication::installTranslator(translator);
    } else {
        qCWarning(applicationLog) << "no Chinese translation of Qt in" << directory;
        delete translator;
    }
}

Application::~Application()
{
    // The host service goes with the controller; nothing it does then may call back into half of us.
    m_controller->setTerminationReply({});
    // Drops every connection from the controller to this object, so no changed signal reaches
    // updateWatching during teardown.
    m_controller->disconnect(this);
}

void Application::start(const LaunchArguments &launch)
{
    // Seeds the state so applicationStateChanged reports only real transitions.
    m_active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &Application::applicationStateChanged);
    // Nothing needs the desktop entry before the tray icon shows: it is checked once the loop runs.
    QTimer::singleShot(0, this, [this] {
        m_desktopEntry.start([](std::stop_token token) {
            return LaunchEvents::keepDesktopEntry(
                SystemClock::instance(), QCoreApplication::applicationFilePath(), QDir::homePath(), token);
        });
    });
    // URLs of the launch arrive before launching has finished, as a cold link.
    if (launch.event && launch.event->kind == LaunchEvent::Kind::openUrls)
        m_delegate->openUrls(launch.event->urls);
    m_delegate->applicationDidFinishLaunching(launch);
}

void Application::applicationStateChanged(Qt::ApplicationState state)
{
    const bool active = state == Qt::ApplicationActive;
    // Qt can move between several inactive states, such as hidden and suspended; only a change
    // between active and not active reaches the delegate.
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        m_delegate->applicationDidBecomeActive();
    else
        m_delegate->applicationDidResignActive();
}

AgentLaunchController &Application::launcher() const
{
    // Built on first call; the accessor is const so const services like hasStartupTarget can use
    // it, hence the const_casts that hand the non-const defaults and desktop services to the
    // controller.
    if (!m_launcher) {
        m_launchHost = std::make_unique<HostControllerLaunchHost>(*m_controller);
        m_chooser = std::make_unique<AgentChooserDialog>();
        m_launcher = std::make_unique<AgentLaunchController>(
            *m_launchHost, const_cast<UserDefaults &>(m_defaults), Bundle::main(), SystemClock::instance(),
            const_cast<GuiDesktopServices *>(&m_desktop), m_chooser.get());
        // A QPointer so the callback does nothing once the delegate is gone.
        m_launcher->setShowDeepSeekDesktopGuidance([delegate = QPointer<AppDelegate>(m_delegate.get())] {
            if (delegate)
                delegate->showDeepSeekDesktopGuidance();
        });
    }
    return *m_launcher;
}

MacAccountController &Application::account() const
{
    // Also lazy: the binding and the secret store are made together with the account controller
    // and live as long as it.
    if (!m_account) {
        m_accountBinding = std::make_unique<HostControllerAccountBinding>(*m_controller);
        m_secrets = std::make_unique<LibsecretStore>();
        m_account =
            std::make_unique<MacAccountController>(*m_accountBinding, *m_secrets, SystemClock::instance());
    }
    return *m_account;
}

QWidget *Application::makeWindowContent()
{
    // Creating the view also builds the launcher and account controller if they do not exist yet.
    return new LiveMainWindowView(*m_controller, launcher(), *m_loginStartup, account(), m_navigation,
                                  [this] { m_quitPath->request(); });
}

void Application::buildStatusBarMenu(Action openMainWindow)
{
    // The menu's quit item and the window's quit both end in the same quit path.
    m_statusBarMenu = std::make_unique<StatusBarMenu>(*m_controller, launcher(), std::move(openMainWindow),
                                                      [this] { m_quitPath->request(); });
}

void Application::upgradeClaudePluginOnStartup()
{
    m_controller->upgradeClaudePluginOnStartup();
}

void Application::refreshCodexLoginSetup()
{
    m_controller->refreshCodexLoginSetup();
}

void Application::refreshDeepSeekPreparation()
{
    m_controller->refreshDeepSeekPreparation();
}

void Application::refreshAfterActivationOrWake()
{
    m_controller->refreshAfterActivationOrWake();
}

void Application::beginAgentStartup()
{
    m_controller->beginAgentStartup();
}

bool Application::isAccountConnected() const
{
    return m_controller->isAccountConnected();
}

bool Application::canStart() const
{
    return m_controller->canStart();
}

void Application::start()
{
    m_controller->start();
}

bool Application::quitWhenStopped()
{
    return m_controller->quitWhenStopped();
}

bool Application::isUpdateRequired() const
{
    return m_controller->updater().isRequired();
}

void Application::beginInteractiveUpdate()
{
    m_controller->updater().beginInteractive();
}

void Application::whenInteractiveReady(bool refresh, Action action)
{
    m_controller->updater().whenInteractiveReady(refresh, std::move(action));
}

void Application::whenStartupAgentReady(Action action)
{
    m_controller->updater().whenStartupAgentReady(std::move(action));
}

void Application::setUpdaterActive(bool active)
{
    m_controller->updater().setActive(active);
}

bool Application::hasStartupTarget() const
{
    return launcher().startupTargetID().has_value();
}

void Application::autoLaunchOnStart()
{
    launcher().autoLaunchOnStart();
}

PreferredActionFacts Application::preferredActionFacts() const
{
    // Gathers what preferredAction reads; statusState stays none until the controller holds a
    // status.
    PreferredActionFacts facts;
    facts.hasService = m_controller->hasService();
    facts.canStart = m_controller->canStart();
    const AgentLaunchController &agents = launcher();
    facts.hasInstalledTarget = agents.hasInstalledTarget();
    facts.hasPreferredTarget = agents.preferredTarget().has_value();
    if (m_controller->status())
        facts.statusState = m_controller->status()->state;
    // Scans every target of every agent; a single available target sets the flag.
    for (const DesktopAgent &agent : agents.agents()) {
        for (const AgentLaunchTarget &target : agent.targets)
            facts.anyTargetAvailable = facts.anyTargetAvailable || target.isAvailable;
    }
    return facts;
}

void Application::launchPreferred(Action onFailure)
{
    launcher().launchPreferred(std::move(onFailure));
}

void Application::cancelLaunch()
{
    launcher().cancelLaunch();
}

void Application::restoreAccount()
{
    m_restore.start([this](std::stop_token) { return account().restore(); });
}

void Application::whenAccountLoaded(Action action)
{
    account().whenLoaded(std::move(action));
}

void Application::setAccountActive(bool active)
{
    account().setActive(active);
}

bool Application::isApplicationActive() const
{
    return m_active;
}

void Application::observeApplicationsQuitting()
{
    // Watches for the DeepSeek desktop application to end and passes its bundle identifier to the
    // delegate.
    m_deepSeekDesktopObserver =
        std::make_unique<ApplicationWatcher>(ProcessInspection::system(), DeepSeekDesktop::identifier);
    connect(m_deepSeekDesktopObserver.get(), &ApplicationWatcher::applicationTerminated, m_delegate.get(),
            [this](const RunningApplication &application) {
                m_delegate->applicationTerminated(application.bundleIdentifier);
            });
    // Nobody listens while DeepSeek is off: then no process is looked at.
    connect(m_controller.get(), &HostController::changed, this, &Application::updateWatching);
    // Applied once now and again on each controller change, so watching follows deepseekEnabled.
    updateWatching();
}

void Application::updateWatching()
{
    if (m_deepSeekDesktopObserver)
        m_deepSeekDesktopObserver->setWatching(m_controller->configuration().deepseekEnabled);
}

void Application::observeWake()
{
    m_wakeObserver = std::make_unique<LogindSystemEvents>();
    connect(m_wakeObserver.get(), &SystemEvents::woke, m_delegate.get(), &AppDelegate::systemWoke);
}

// The delegate writes the page here; the window reads it from m_navigation.
void Application::setPage(WindowPage page)
{
    m_navigation.setPage(page);
}

void Application::requestDeepSeekGuidance()
{
    m_navigation.setDeepSeekGuidanceRequested(true);
}

void Application::refreshLoginStartup()
{
    m_loginStartup->refresh();
}

void Application::showMainWindow()
{
    // The window and its content are made on the first show and then kept; later calls only bring
    // it to the front.
    if (!m_mainWindow) {
        m_mainWindow = std::make_unique<MainWindow>(m_defaults);
        m_mainWindow->setContentWidget(makeWindowContent());
        connect(m_mainWindow.get(), &MainWindow::quitRequested, m_quitPath.get(), &QuitPath::request);
        // scripts/run.sh asks for a picture of every page.
        const QString shots = qEnvironmentVariable(PageScreenshots::kEnvironmentVariable);
        // Only when the environment variable is set and not empty; otherwise no screenshots are
        // taken.
        if (!shots.isEmpty())
            m_pageScreenshots = std::make_unique<PageScreenshots>(m_mainWindow.get(), m_navigation, shots);
    }
    m_mainWindow->showFront();
}

bool Application::isMainWindowVisible() const
{
    // False before the first show, since the window does not exist yet.
    return m_mainWindow && m_mainWindow->isVisible();
}

} // namespace veltrano
