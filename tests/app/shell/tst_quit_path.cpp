/*
 * Drives QuitPath over an AppDelegate whose services only answer quitWhenStopped and count the
 * calls. A request either ends at once, through the exit closure run later from the event loop, or
 * stays pending until terminationAllowed arrives. A second request, or a reply that came without a
 * request, does not run the closure again. The last test sends QCoreApplication::quit through the
 * same path by way of interceptApplicationQuit.
 */
#include "app/shell/views/QuitPath.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

using namespace veltrano;

namespace {

// Only what the quit path asks: whether the host service must stop first.
class QuitServices final : public AppDelegateServices {
public:
    // Returned by quitWhenStopped: true means a service still has to stop, so the quit waits for
    // terminationAllowed.
    bool stopLater = false;
    // Counts how often the quit path asked, which shows that repeated requests are not passed on.
    int quitAsked = 0;

    bool quitWhenStopped() override
    {
        ++quitAsked;
        return stopLater;
    }
    // Every other service does nothing or returns false or an empty value, so the delegate has
    // nothing else to act on.
    void buildStatusBarMenu(Action) override {}
    void upgradeClaudePluginOnStartup() override {}
    void refreshCodexLoginSetup() override {}
    void refreshDeepSeekPreparation() override {}
    void refreshAfterActivationOrWake() override {}
    void beginAgentStartup() override {}
    bool isAccountConnected() const override { return false; }
    bool canStart() const override { return false; }
    void start() override {}
    bool isUpdateRequired() const override { return false; }
    void beginInteractiveUpdate() override {}
    void whenInteractiveReady(bool, Action) override {}
    void whenStartupAgentReady(Action) override {}
    void setUpdaterActive(bool) override {}
    bool hasStartupTarget() const override { return false; }
    void autoLaunchOnStart() override {}
    PreferredActionFacts preferredActionFacts() const override { return {}; }
    void launchPreferred(Action) override {}
    void cancelLaunch() override {}
    void restoreAccount() override {}
    void whenAccountLoaded(Action) override {}
    void setAccountActive(bool) override {}
    bool isApplicationActive() const override { return false; }
    void observeApplicationsQuitting() override {}
    void observeWake() override {}
    void setPage(WindowPage) override {}
    void requestDeepSeekGuidance() override {}
    void refreshLoginStartup() override {}
    void showMainWindow() override {}
    bool isMainWindowVisible() const override { return false; }
};

} // namespace

class QuitPathTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingRunningEndsAtOnce()
    {
        QuitServices services;
        AppDelegate delegate(services);
        int exits = 0;
        // The closure stands in for ending the process; it only counts its calls through the
        // captured reference.
        QuitPath path(delegate, [&exits] { ++exits; });
        path.request();
        // With stopLater false, nothing is pending even straight after the request.
        QVERIFY(!path.isPending());
        // QTRY_COMPARE is needed because the exit closure runs later from the event loop, not
        // inside request.
        QTRY_COMPARE(exits, 1);
        // A request after the exit has already happened: qWait(0) lets queued events run, and
        // exits and quitAsked both stay at 1.
        path.request();
        QTest::qWait(0);
        QCOMPARE(exits, 1);
        QCOMPARE(services.quitAsked, 1);
    }

    void aRunningServiceEndsWhenAllowed()
    {
        QuitServices services;
        services.stopLater = true;
        AppDelegate delegate(services);
        int exits = 0;
        QuitPath path(delegate, [&exits] { ++exits; });
        path.request();
        // With stopLater true the quit stays pending until terminationAllowed is called.
        QVERIFY(path.isPending());
        // Asking again while the service stops changes nothing.
        path.request();
        QCOMPARE(services.quitAsked, 1);
        // The allowed reply runs the closure, again by way of the event loop, and clears the
        // pending state.
        path.terminationAllowed();
        QTRY_COMPARE(exits, 1);
        QVERIFY(!path.isPending());
    }

    void aReplyWithoutAQuitIsIgnored()
    {
        QuitServices services;
        AppDelegate delegate(services);
        int exits = 0;
        QuitPath path(delegate, [&exits] { ++exits; });
        // terminationAllowed with no request in flight does nothing, even after the event loop has
        // had a turn.
        path.terminationAllowed();
        QTest::qWait(0);
        QCOMPARE(exits, 0);
    }

    // The tray menu's "退出 Veltrano" and any other QCoreApplication::quit() take the same path.
    void applicationQuitGoesThroughThePath()
    {
        QuitServices services;
        services.stopLater = true;
        AppDelegate delegate(services);
        int exits = 0;
        QuitPath path(delegate, [&exits] { ++exits; });
        // From here on, QCoreApplication::quit becomes a request on the path instead of ending
        // exec.
        path.interceptApplicationQuit();
        // quit() acts only inside exec(); exit() ends that loop without a quit event.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        // Queued after the quit, this timer sees quitAsked at 1 only if the quit reached the path;
        // it then ends exec with code 0 through exit, which the path does not intercept.
        QTimer::singleShot(0, [&services] {
            if (services.quitAsked == 1)
                QCoreApplication::exit(0);
        });
        // A five-second fallback: exit code 1 makes the QCOMPARE on exec fail instead of hanging
        // the run.
        QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(services.quitAsked, 1);
        // The service is still pending and the closure never ran, so the intercepted quit did not
        // end the loop on its own.
        QVERIFY(path.isPending());
        QCOMPARE(exits, 0);
    }
};

QTEST_MAIN(QuitPathTest)
#include "tst_quit_path.moc"
