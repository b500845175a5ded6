/*
 * Tests AppDelegate's decisions by driving it against a fake AppDelegateServices. The fake logs
 * every call that changes state as a string, and answers queries from plain fields. Closures the
 * delegate hands to the services are stored, not run. A test can then invoke them later to stand
 * in for the menu click, the account load, the update check finishing, or a failed launch. The
 * `launch` helper sends a launch's URLs before `applicationDidFinishLaunching`, and several tests
 * depend on that order. Most assertions compare the exact call log, so the order of service calls
 * is part of what is tested.
 */
#include "app/shell/core/AppDelegate.h"

#include <QTest>

#include <memory>

using namespace veltrano;

namespace {

// Boolean arguments appear in the call log as "true"/"false", so logged calls compare as plain
// strings.
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Records every call that changes something, in order; answers the queries from its fields.
class FakeServices final : public AppDelegateServices {
public:
    // Query answers. connected, startable and startupTarget back the matching const queries.
    // stopLater is what quitWhenStopped returns.
    bool connected = false;
    bool startable = false;
    bool startupTarget = false;
    bool active = false;
    bool updateRequired = false;
    // showMainWindow sets windowVisible, so a window opened earlier in a test makes later
    // visibility checks true.
    bool windowVisible = false;
    bool stopLater = false;
    PreferredActionFacts facts;

    // calls holds only the mutating calls; queries and whenAccountLoaded never appear in it.
    QStringList calls;
    // Each captured action is kept so the test can play the later callback itself, in any order.
    Action openMainWindowAction;
    std::vector<Action> startupAgentActions;
    std::vector<std::pair<bool, Action>> interactiveActions;
    std::vector<Action> launchFailures;
    // While set, the keychain has not answered yet: the account-loaded actions wait here.
    bool accountLoading = false;
    std::vector<Action> accountLoaded;

    // Counts exact matches, so "launchPreferred(onFailure)" and "launchPreferred()" are counted
    // apart.
    int count(const QString &call) const { return int(calls.count(call)); }

    void buildStatusBarMenu(Action openMainWindow) override
    {
        calls << "buildStatusBarMenu";
        openMainWindowAction = std::move(openMainWindow);
    }
    void upgradeClaudePluginOnStartup() override { calls << "upgradeClaudePluginOnStartup"; }
    void refreshCodexLoginSetup() override { calls << "refreshCodexLoginSetup"; }
    void refreshDeepSeekPreparation() override { calls << "refreshDeepSeekPreparation"; }
    void refreshAfterActivationOrWake() override { calls << "refreshAfterActivationOrWake"; }
    void beginAgentStartup() override { calls << "beginAgentStartup"; }
    bool isAccountConnected() const override { return connected; }
    bool canStart() const override { return startable; }
    void start() override { calls << "start"; }
    // The delegate's terminate reply follows this return value: true means the service is still
    // stopping.
    bool quitWhenStopped() override
    {
        calls << "quitWhenStopped";
        return stopLater;
    }
    bool isUpdateRequired() const override { return updateRequired; }
    void beginInteractiveUpdate() override { calls << "beginInteractiveUpdate"; }
    // The refresh flag goes into the log and the action into interactiveActions, paired with the
    // flag so tests can check both.
    void whenInteractiveReady(bool refresh, Action action) override
    {
        calls << QStringLiteral("whenInteractiveReady(%1)").arg(flag(refresh));
        interactiveActions.emplace_back(refresh, std::move(action));
    }
    void whenStartupAgentReady(Action action) override
    {
        calls << "whenStartupAgentReady";
        startupAgentActions.push_back(std::move(action));
    }
    void setUpdaterActive(bool on) override { calls << QStringLiteral("setUpdaterActive(%1)").arg(flag(on)); }
    bool hasStartupTarget() const override { return startupTarget; }
    void autoLaunchOnStart() override { calls << "autoLaunchOnStart"; }
    PreferredActionFacts preferredActionFacts() const override { return facts; }
    void launchPreferred(Action onFailure) override
    {
        // The log shows "onFailure" only when a failure action was given, so "launchPreferred()"
        // marks a launch that carries none.
        calls << QStringLiteral("launchPreferred(%1)").arg(onFailure ? "onFailure" : "");
        launchFailures.push_back(std::move(onFailure));
    }
    void cancelLaunch() override { calls << "cancelLaunch"; }
    void restoreAccount() override { calls << "restoreAccount"; }
    void whenAccountLoaded(Action action) override
    {
        // With accountLoading set, actions wait in accountLoaded until the test runs them;
        // otherwise they run at once, inside the delegate's own call.
        if (accountLoading)
            accountLoaded.push_back(std::move(action));
        else
            action();
    }
    void setAccountActive(bool on) override { calls << QStringLiteral("setAccountActive(%1)").arg(flag(on)); }
    bool isApplicationActive() const override { return active; }
    void observeApplicationsQuitting() override { calls << "observeApplicationsQuitting"; }
    void observeWake() override { calls << "observeWake"; }
    // Pages are logged by their title text, which the expected lists spell out.
    void setPage(WindowPage page) override { calls << QStringLiteral("setPage(%1)").arg(title(page)); }
    void requestDeepSeekGuidance() override { calls << "requestDeepSeekGuidance"; }
    void refreshLoginStartup() override { calls << "refreshLoginStartup"; }
    void showMainWindow() override
    {
        calls << "showMainWindow";
        windowVisible = true;
    }
    bool isMainWindowVisible() const override { return windowVisible; }
};

// The calls that opening the main window makes, in order. Many expected logs end with this list.
const QStringList kOpenMainWindow{"beginInteractiveUpdate", "beginAgentStartup", "refreshLoginStartup",
                                  "showMainWindow"};

// Launch shapes. loginItem is an open-application event with its second field set. launcherUrl
// uses the exact launcher URL. otherUrl adds a trailing slash, which the tables show is not
// treated as the launcher.
enum class Event { none, open, loginItem, launcherUrl, otherUrl };

LaunchArguments launchOf(Event event, bool startService)
{
    using Kind = LaunchEvent::Kind;
    LaunchArguments launch;
    launch.startService = startService;
    switch (event) {
    case Event::none: break;
    case Event::open: launch.event = LaunchEvent{Kind::openApplication, false, {}}; break;
    case Event::loginItem: launch.event = LaunchEvent{Kind::openApplication, true, {}}; break;
    case Event::launcherUrl: launch.event = LaunchEvent{Kind::openUrls, false, {"veltrano://launch"}}; break;
    case Event::otherUrl: launch.event = LaunchEvent{Kind::openUrls, false, {"veltrano://launch/"}}; break;
    }
    return launch;
}

// As the application does it: the launch's URLs first, then the start-up sequence.
void launch(AppDelegate &delegate, const LaunchArguments &arguments)
{
    // URLs go first, so a launcher URL is already known when the start-up sequence decides what to
    // do.
    if (arguments.event && arguments.event->kind == LaunchEvent::Kind::openUrls)
        delegate.openUrls(arguments.event->urls);
    delegate.applicationDidFinishLaunching(arguments);
}

// Fact sets that make the preferred action come out as configure, manage and launch respectively;
// configure comes from the defaults.
PreferredActionFacts factsFor(PreferredAction action)
{
    switch (action) {
    case PreferredAction::configure: return PreferredActionFacts{};
    case PreferredAction::manage: return PreferredActionFacts{true, true, false, false, {}, false};
    case PreferredAction::launch:
        return PreferredActionFacts{true, true, true, true, QStringLiteral("online"), true};
    }
    // Reached only for a value outside the enum's three cases.
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Event)

class AppDelegateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startupSequenceInOrder()
    {
        FakeServices services;
        // Active, so the start-up sequence runs without a pending update refresh.
        services.active = true;
        AppDelegate delegate(services);
        delegate.applicationDidFinishLaunching(launchOf(Event::open, false));
        // Signed out and opened normally: set-up and observers, the account restore, then the
        // window. start never appears because the account is not connected.
        const QStringList expected = QStringList{"buildStatusBarMenu",
                                                 "upgradeClaudePluginOnStartup",
                                                 "refreshCodexLoginSetup",
                                                 "observeApplicationsQuitting",
                                                 "observeWake",
                                                 "restoreAccount",
                                                 "setAccountActive(true)"} +
                                     kOpenMainWindow;
        QCOMPARE(services.calls, expected);

        // The status-bar menu's action opens the window through the delegate.
        services.calls.clear();
        // Invoking the captured menu action replays the window-opening calls alone.
        services.openMainWindowAction();
        QCOMPARE(services.calls, kOpenMainWindow);
    }

    // A login start while the keychain waits for its unlock: the tray is up, and the launch is
    // decided on the session once it is read, not on the signed-out state before.
    void launchWaitsForTheStoredSession()
    {
        FakeServices services;
        services.accountLoading = true;
        AppDelegate delegate(services);
        delegate.applicationDidFinishLaunching(launchOf(Event::loginItem, false));
        QVERIFY(services.calls.contains("buildStatusBarMenu"));
        QCOMPARE(services.count("showMainWindow"), 0);
        QCOMPARE(services.count("start"), 0);
        // Exactly one decision is parked until the account loads; nothing is started or shown
        // before it.
        QCOMPARE(services.accountLoaded.size(), std::size_t(1));

        services.connected = true;
        services.startable = true;
        // Running the parked action with a signed-in, startable account starts the service, and
        // for a login item opens no window.
        services.accountLoaded.front()();
        QCOMPARE(services.count("showMainWindow"), 0);
        QCOMPARE(services.count("start"), 1);
    }

    void startupTable_data()
    {
        QTest::addColumn<Event>("event");
        QTest::addColumn<bool>("startService");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("startupTarget");
        QTest::addColumn<bool>("windowOpened");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("armed");
        QTest::addColumn<bool>("launcher");
        // event, --start-service, connected, paused, start-up target -> window, start(), armed, launcher
        QTest::newRow("Finder, signed out") << Event::open << false << false << false << true //
                                            << true << false << false << false;
        QTest::newRow("Finder, signed in") << Event::open << false << true << false << true //
                                           << true << true << true << false;
        QTest::newRow("Finder, signed in, no start-up target")
            << Event::open << false << true << false << false //
            << true << true << false << false;
        QTest::newRow("Finder, signed in, paused") << Event::open << false << true << true << true //
                                                   << true << false << false << false;
        QTest::newRow("no event") << Event::none << false << true << false << false //
                                  << true << true << false << false;
        QTest::newRow("login item, signed in") << Event::loginItem << false << true << false << true //
                                               << false << true << true << false;
        QTest::newRow("login item, signed in, no target")
            << Event::loginItem << false << true << false << false //
            << false << true << false << false;
        QTest::newRow("login item, paused") << Event::loginItem << false << true << true << true //
                                            << false << false << false << false;
        QTest::newRow("login item, signed out") << Event::loginItem << false << false << false << true //
                                                << true << false << false << false;
        QTest::newRow("service switch, no event") << Event::none << true << false << false << true //
                                                  << false << true << false << false;
        QTest::newRow("service switch, open event") << Event::open << true << true << false << true //
                                                    << false << true << false << false;
        QTest::newRow("service switch, login item") << Event::loginItem << true << false << false << false //
                                                    << false << true << false << false;
        QTest::newRow("launcher URL with the service switch")
            << Event::launcherUrl << true << true << false << true //
            << false << false << false << true;
        QTest::newRow("launcher URL, signed out") << Event::launcherUrl << false << false << false << false //
                                                  << false << false << false << true;
        QTest::newRow("other URL") << Event::otherUrl << true << true << false << true //
                                   << false << false << false << false;
    }
    void startupTable()
    {
        QFETCH(Event, event);
        QFETCH(bool, startService);
        QFETCH(bool, connected);
        QFETCH(bool, paused);
        QFETCH(bool, startupTarget);
        QFETCH(bool, windowOpened);
        QFETCH(bool, started);
        QFETCH(bool, armed);
        QFETCH(bool, launcher);
        FakeServices services;
        services.connected = connected;
        // Paused is modelled as signed in but unable to start.
        services.startable = connected && !paused;
        services.startupTarget = startupTarget;
        AppDelegate delegate(services);
        launch(delegate, launchOf(event, startService));
        QCOMPARE(services.count("showMainWindow"), windowOpened ? 1 : 0);
        QCOMPARE(services.count("start"), started ? 1 : 0);
        QCOMPARE(services.startupAgentActions.size(), std::size_t(armed ? 1 : 0));
        QCOMPARE(services.interactiveActions.size(), std::size_t(launcher ? 1 : 0));
        if (armed) {
            // Armed after the start, and it opens the start-up agent when the update check lets it.
            QVERIFY(services.calls.indexOf("start") < services.calls.indexOf("whenStartupAgentReady"));
            // Running the armed action triggers the automatic launch of the start-up agent.
            services.startupAgentActions.front()();
            QCOMPARE(services.count("autoLaunchOnStart"), 1);
        }
    }

    void launcherUrlBeforeStartupRunsOnceAtItsEnd()
    {
        FakeServices services;
        services.facts = factsFor(PreferredAction::launch);
        AppDelegate delegate(services);
        // Launcher URLs that arrive before launching finishes are held, and repeats collapse into
        // one.
        delegate.openUrls({"veltrano://launch"});
        delegate.openUrls({"veltrano://launch"});
        QVERIFY(services.interactiveActions.empty());
        delegate.applicationDidFinishLaunching(launchOf(Event::open, false));
        // The interactive start is not performed: the launcher action replaces it.
        QCOMPARE(services.count("showMainWindow"), 0);
        // The held URL gives one interactive action in place of opening the window.
        QCOMPARE(services.interactiveActions.size(), std::size_t(1));
        QCOMPARE(services.interactiveActions.front().first, true); // not active: a fresh check
        services.interactiveActions.front().second();
        // The preferred launch is performed with a failure action attached.
        QCOMPARE(services.count("launchPreferred(onFailure)"), 1);
    }

    void launcherUrlAfterStartupActsAtOnce_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("active") << true;
        QTest::newRow("not active: the update check runs again first") << false;
    }
    void launcherUrlAfterStartupActsAtOnce()
    {
        QFETCH(bool, active);
        FakeServices services;
        services.active = active;
        services.facts = factsFor(PreferredAction::launch);
        AppDelegate delegate(services);
        delegate.applicationDidFinishLaunching(launchOf(Event::none, true));
        // None of these count as the launcher: a trailing slash, an upper-case scheme and a
        // different path. The match is exact and case-sensitive.
        delegate.openUrls({"veltrano://launch/", "VELTRANO://launch", "veltrano://other"});
        QVERIFY(services.interactiveActions.empty());
        // The first launcher URL of the list counts, once.
        delegate.openUrls({"https://example.com", "veltrano://launch", "veltrano://launch"});
        QCOMPARE(services.interactiveActions.size(), std::size_t(1));
        // The refresh flag is the inverse of active: an inactive app asks for a fresh update check
        // before acting.
        QCOMPARE(services.interactiveActions.front().first, !active);
        services.interactiveActions.front().second();
        QCOMPARE(services.count("launchPreferred(onFailure)"), 1);
    }

    void preferredActions_data()
    {
        QTest::addColumn<PreferredAction>("action");
        QTest::addColumn<bool>("updateRequired");
        QTest::addColumn<QStringList>("calls");
        // What the interactive action does depends on the facts. Configure opens the device page,
        // manage opens the agent page, and each then opens the window. Launch launches with a
        // failure action. A required update only opens the window.
        QTest::newRow("configure") << PreferredAction::configure << false
                                   << QStringList{"setPage(设备)"} + kOpenMainWindow;
        QTest::newRow("manage") << PreferredAction::manage << false
                                << QStringList{"setPage(agent)"} + kOpenMainWindow;
        QTest::newRow("launch") << PreferredAction::launch << false
                                << QStringList{"launchPreferred(onFailure)"};
        QTest::newRow("update required") << PreferredAction::launch << true << kOpenMainWindow;
    }
    void preferredActions()
    {
        QFETCH(PreferredAction, action);
        QFETCH(bool, updateRequired);
        QFETCH(QStringList, calls);
        FakeServices services;
        services.active = true;
        services.updateRequired = updateRequired;
        services.facts = factsFor(action);
        AppDelegate delegate(services);
        delegate.applicationDidFinishLaunching(launchOf(Event::none, true));
        services.calls.clear();
        delegate.openUrls({"veltrano://launch"});
        // While the app is active, a launcher URL only requests readiness without a refresh, and
        // nothing else runs until that action fires.
        QCOMPARE(services.calls, QStringList{"whenInteractiveReady(false)"});
        services.calls.clear();
        services.interactiveActions.front().second();
        QCOMPARE(services.calls, calls);
    }

    void failedLaunchOpensTheConnectionPage()
    {
        FakeServices services;
        services.facts = factsFor(PreferredAction::launch);
        AppDelegate delegate(services);
        delegate.applicationDidFinishLaunching(launchOf(Event::none, true));
        delegate.openUrls({"veltrano://launch"});
        services.interactiveActions.front().second();
        services.calls.clear();
        // A failed launch falls back to the device page and opens the window, as configure does.
        services.launchFailures.front()();
        QCOMPARE(services.calls, QStringList{"setPage(设备)"} + kOpenMainWindow);
    }

    // The preferred action's own perform: its launch carries no failure action.
    void preferredActionPerform()
    {
        FakeServices services;
        bool opened = false;
        // The static perform launches with an empty failure action. For manage it calls the
        // supplied open callback instead of opening the window through the services.
        AppDelegate::perform(PreferredAction::launch, services, [&opened] { opened = true; });
        QCOMPARE(services.calls, QStringList{"launchPreferred()"});
        AppDelegate::perform(PreferredAction::manage, services, [&opened] { opened = true; });
        QVERIFY(opened);
    }

    void closuresHoldTheDelegateWeakly()
    {
        FakeServices services;
        services.connected = services.startable = services.startupTarget = true;
        auto delegate = std::make_unique<AppDelegate>(services);
        delegate->applicationDidFinishLaunching(launchOf(Event::loginItem, false));
        delegate->openUrls({"veltrano://launch"});
        // Once the delegate is destroyed, every closure it handed out must do nothing, so none of
        // the replays below may log a call.
        delegate.reset();
        services.calls.clear();
        services.openMainWindowAction();
        services.startupAgentActions.front()();
        services.interactiveActions.front().second();
        QVERIFY(services.calls.isEmpty());
    }

    void activation_data()
    {
        QTest::addColumn<bool>("windowVisible");
        QTest::addColumn<QStringList>("calls");
        // Becoming active refreshes several things in this order. beginAgentStartup is added only
        // when the window is already visible. Resigning switches the account and the updater off.
        QTest::newRow("window hidden")
            << false
            << QStringList{"refreshLoginStartup", "refreshCodexLoginSetup", "setAccountActive(true)",
                           "setUpdaterActive(true)", "refreshAfterActivationOrWake"};
        QTest::newRow("window shown")
            << true << QStringList{"refreshLoginStartup",    "refreshCodexLoginSetup",
                                   "beginAgentStartup",      "setAccountActive(true)",
                                   "setUpdaterActive(true)", "refreshAfterActivationOrWake"};
    }
    void activation()
    {
        QFETCH(bool, windowVisible);
        QFETCH(QStringList, calls);
        FakeServices services;
        services.windowVisible = windowVisible;
        AppDelegate delegate(services);
        delegate.applicationDidBecomeActive();
        QCOMPARE(services.calls, calls);
        services.calls.clear();
        delegate.applicationDidResignActive();
        QCOMPARE(services.calls, (QStringList{"setAccountActive(false)", "setUpdaterActive(false)"}));
    }

    void reopenOpensTheWindow()
    {
        FakeServices services;
        AppDelegate delegate(services);
        // Reopen opens the window itself and answers false.
        QVERIFY(!delegate.applicationShouldHandleReopen());
        QCOMPARE(services.calls, kOpenMainWindow);
    }

    void terminate_data()
    {
        QTest::addColumn<bool>("serviceStops");
        QTest::addColumn<AppDelegate::TerminateReply>("reply");
        // The reply is later while the service is still stopping, and now otherwise.
        QTest::newRow("service running: later") << true << AppDelegate::TerminateReply::later;
        QTest::newRow("nothing running: now") << false << AppDelegate::TerminateReply::now;
    }
    void terminate()
    {
        QFETCH(bool, serviceStops);
        QFETCH(AppDelegate::TerminateReply, reply);
        FakeServices services;
        services.stopLater = serviceStops;
        AppDelegate delegate(services);
        QCOMPARE(delegate.applicationShouldTerminate(), reply);
        // Terminating deactivates the account and cancels any launch before asking the service to
        // stop, in that order.
        QCOMPARE(services.calls, (QStringList{"setAccountActive(false)", "cancelLaunch", "quitWhenStopped"}));
    }

    void deepSeekGuidanceHook()
    {
        FakeServices services;
        AppDelegate delegate(services);
        delegate.showDeepSeekDesktopGuidance();
        // The guidance hook selects the agent page and requests guidance before opening the
        // window.
        QCOMPARE(services.calls,
                 (QStringList{"setPage(agent)", "requestDeepSeekGuidance"} + kOpenMainWindow));
    }

    void deepSeekDesktopQuitAndWakeRefreshFromTheEventLoop()
    {
        FakeServices services;
        AppDelegate delegate(services);
        // Of these three application ids, only the third leads to a refresh; an absent id is
        // ignored.
        delegate.applicationTerminated(QStringLiteral("com.example.other"));
        delegate.applicationTerminated(std::nullopt);
        delegate.applicationTerminated(QStringLiteral("com.deepseek.dsh"));
        delegate.systemWoke();
        // Nothing runs synchronously; both refreshes are queued on the event loop.
        QVERIFY(services.calls.isEmpty());
        // QTRY_COMPARE spins the event loop until the queued refreshes arrive: one DeepSeek
        // refresh for the matching quit and one for the wake.
        QTRY_COMPARE(services.calls,
                     (QStringList{"refreshDeepSeekPreparation", "refreshAfterActivationOrWake"}));
    }
};

// Runs without a GUI application. The moc include is required for the Q_OBJECT class defined in
// this file.
QTEST_GUILESS_MAIN(AppDelegateTest)
#include "tst_app_delegate.moc"
