/*
 * Drives MainWindowState without widgets and checks how it orders the update sheet, the start-up
 * agent guide, account switching and page changes. Each test builds a Fixture. In it,
 * FakeMainWindowSource records calls such as markPrompted and takes new values through publish().
 * FakeWindowEnvironment stands in for key-window status and application activation through
 * makeKey, activate and deactivate. The AgentWindowState and MainWindowNavigation the state holds
 * by reference are read afterwards to see which guide is offered and which page shows. The _data
 * tables run the same steps over several inputs.
 */
#include "FakeAgentsPageSource.h"
#include "FakeMainWindowSource.h"
#include "app/window/core/AgentSetupDispatcher.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/core/MainWindowState.h"

#include <QTest>

using namespace veltrano;
using Action = AgentSetupPresentation::Action;
using State = AgentSetupPresentation::State;

// Registers WindowPage with the meta-type system so switchingEnds_data can hold it in a column and
// QTEST can compare it.
Q_DECLARE_METATYPE(veltrano::WindowPage)

namespace {

// Builds an agent reported as missing, with an install action for `agent` and an empty second
// argument; the id is reused as the display name.
DesktopAgent missingAgent(const QString &id, Agent agent)
{
    DesktopAgent result;
    result.id = id;
    result.name = id;
    result.presentation = AgentSetupPresentation(State::missing, {}, Action::install(agent));
    return result;
}

// Every built-in agent missing: the install guide is offered.
QList<DesktopAgent> agentsNeedingTheGuide()
{
    return {missingAgent("codex", Agent::codex), missingAgent("claude", Agent::claude),
            missingAgent("deepseek", Agent::deepseek)};
}

// Members are constructed in declaration order, so the source, environment, agents and navigation
// all exist before `state` takes references to them in its initializer; moving `state` above them
// would hand it unconstructed objects.
struct Fixture {
    test::FakeMainWindowSource source;
    test::FakeWindowEnvironment environment;
    AgentWindowState agents;
    MainWindowNavigation navigation;
    MainWindowState state{source, environment, agents, navigation};

    // Counts the recorded markPrompted calls, whatever version code each carried, so a test can
    // tell how many times an update prompt was recorded as shown.
    int prompts() const { return source.calls.filter("markPrompted").size(); }
};

} // namespace

class MainWindowStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With an account, agents that need the guide and version 7 available, the window becoming key
    // opens the update sheet first and records the prompt for 7. The guide is neither offered nor
    // evaluated until that sheet closes, and then it shows on the agents page.
    void updatePromptComesBeforeTheGuideAndTheGuideFollowsItsClosing()
    {
        Fixture fixture;
        fixture.source.account = "a1";
        fixture.source.agentList = agentsNeedingTheGuide();
        fixture.source.availableCode = 7;
        // Becoming the key window is what starts both the prompt and the guide here; appeared() is
        // never called in this test.
        fixture.environment.makeKey(true);

        QVERIFY(fixture.state.updateSheetShown());
        QVERIFY(fixture.state.updatePresentation() == UpdateSheetPresentation::ordinary);
        QCOMPARE(fixture.source.calls, QStringList{"markPrompted 7"});
        QVERIFY(!fixture.agents.startupAgentGuide());
        QVERIFY(!fixture.state.didEvaluateAgentGuide());

        fixture.state.updateSheetClosed();
        QVERIFY(!fixture.state.showingUpdates());
        QVERIFY(fixture.agents.startupAgentGuide() == AgentSetupGuide::install);
        QCOMPARE(fixture.navigation.page(), WindowPage::agents);
        QVERIFY(fixture.state.didEvaluateAgentGuide());

        // Closing the guide retries the prompt, which was already shown for this version.
        fixture.agents.setStartupAgentGuide(std::nullopt);
        fixture.state.guideClosed();
        fixture.environment.makeKey(true);
        fixture.environment.activate();
        QVERIFY(!fixture.state.showingUpdates());
        QVERIFY(!fixture.agents.startupAgentGuide()); // offered once per window
        QCOMPARE(fixture.prompts(), 1);

        // A manual check still opens the sheet, in the manual presentation.
        fixture.state.checkUpdates();
        QVERIFY(fixture.state.updateSheetShown());
        QVERIFY(fixture.state.updatePresentation() == UpdateSheetPresentation::manual);
    }

    // Publishing version 8 while the guide is open holds the prompt back rather than stacking the
    // sheet over the guide. guideClosed then shows it, and exactly one markPrompted is recorded.
    void aPromptHeldBackByTheGuideAppearsWhenTheGuideCloses()
    {
        Fixture fixture;
        fixture.source.account = "a1";
        fixture.source.agentList = agentsNeedingTheGuide();
        // appeared() alone is enough to offer the guide in this setup.
        fixture.state.appeared();
        QVERIFY(fixture.agents.startupAgentGuide());

        fixture.source.availableCode = 8;
        fixture.source.publish();
        QVERIFY(!fixture.state.showingUpdates());

        fixture.agents.setStartupAgentGuide(std::nullopt);
        fixture.state.guideClosed();
        QVERIFY(fixture.state.updateSheetShown());
        QCOMPARE(fixture.prompts(), 1);
    }

    // A manual check records markSeen in both rows, but asks the source to check only when no
    // package is downloaded yet. A downloaded package leaves the single call markSeen.
    void manualCheck_data()
    {
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("nothing downloaded") << false << QStringList{"markSeen", "check"};
        QTest::newRow("package downloaded") << true << QStringList{"markSeen"};
    }
    void manualCheck()
    {
        QFETCH(bool, downloaded);
        Fixture fixture;
        // unread starts true so the final assertion can show that checkUpdates clears it.
        fixture.source.unread = true;
        fixture.source.downloaded = downloaded;
        fixture.state.checkUpdates();
        QTEST(fixture.source.calls, "calls");
        QVERIFY(fixture.state.updateSheetShown());
        QVERIFY(fixture.state.updatePresentation() == UpdateSheetPresentation::manual);
        QVERIFY(!fixture.source.unread);
    }

    // The configureDeepSeek action closes the guide at once but holds the guidance request until
    // guideClosed. The update published for version 9 in the meantime then opens no sheet and
    // records no markPrompted.
    void closingTheGuideAfterChoosingDeepSeekAsksForItsGuidanceInstead()
    {
        Fixture fixture;
        fixture.source.account = "a1";
        fixture.source.agentList = agentsNeedingTheGuide();
        test::FakeAgentsPageSource launcher;
        // The dispatcher shares the fixture's AgentWindowState and navigation, so its action
        // changes the same state that MainWindowState reads.
        AgentSetupDispatcher dispatcher(launcher, fixture.agents, fixture.navigation);
        fixture.state.appeared();
        QVERIFY(fixture.agents.startupAgentGuide());
        fixture.source.availableCode = 9;
        fixture.source.publish();

        dispatcher.perform(Action(Action::Kind::configureDeepSeek));
        QVERIFY(!fixture.agents.startupAgentGuide());
        QVERIFY(!fixture.navigation.deepSeekGuidanceRequested()); // not before the guide has gone
        fixture.state.guideClosed();

        QVERIFY(fixture.navigation.deepSeekGuidanceRequested());
        // After the request has been made, openDeepSeekAfterGuide reads false again.
        QVERIFY(!fixture.agents.openDeepSeekAfterGuide());
        QVERIFY(!fixture.state.showingUpdates());
        QCOMPARE(fixture.prompts(), 0);
    }

    // The test runs once with each sheet open. A required update must close whichever one shows
    // and switch the content to requiredUpdate.
    void aRequiredUpdateClosesBothSheets_data()
    {
        QTest::addColumn<bool>("guide");
        QTest::newRow("update sheet") << false;
        QTest::newRow("start-up guide") << true;
    }
    void aRequiredUpdateClosesBothSheets()
    {
        QFETCH(bool, guide);
        Fixture fixture;
        fixture.source.account = "a1";
        if (guide) {
            fixture.source.agentList = agentsNeedingTheGuide();
            fixture.state.appeared();
            QVERIFY(fixture.agents.startupAgentGuide());
        } else {
            fixture.state.checkUpdates();
            QVERIFY(fixture.state.updateSheetShown());
        }
        fixture.source.required = true;
        fixture.source.publish();
        QVERIFY(!fixture.state.showingUpdates());
        QVERIFY(!fixture.agents.startupAgentGuide());
        QVERIFY(fixture.state.content() == WindowContent::requiredUpdate);

        // The requirement going away again opens nothing by itself.
        fixture.source.required = false;
        fixture.source.publish();
        QVERIFY(!fixture.state.showingUpdates());
    }

    // Once the source reports it is waiting, the waiting screen takes the place of the sheet that
    // checkUpdates opened.
    void theWaitingScreenHidesTheUpdateSheet()
    {
        Fixture fixture;
        fixture.state.checkUpdates();
        fixture.source.waiting = true;
        fixture.source.publish();
        QVERIFY(!fixture.state.updateSheetShown());
        QVERIFY(fixture.state.content() == WindowContent::waitingForUpdateCheck);
    }

    // Nothing opens while another window is key or the application is inactive, even after
    // appeared() and publish(). The held prompt shows on the next activation.
    void anotherKeyWindowOrAnInactiveApplicationOpensNothing()
    {
        Fixture fixture;
        fixture.source.agentList = agentsNeedingTheGuide();
        fixture.source.availableCode = 3;
        // makeKey(false) reports another window as key, so neither the prompt nor the guide is
        // evaluated.
        fixture.environment.makeKey(false);
        QVERIFY(!fixture.state.showingUpdates());
        QVERIFY(!fixture.agents.startupAgentGuide());

        fixture.environment.deactivate();
        fixture.environment.mainKey = true;
        fixture.state.appeared();
        fixture.source.publish();
        QVERIFY(!fixture.state.showingUpdates());
        QVERIFY(!fixture.agents.startupAgentGuide());
        QCOMPARE(fixture.prompts(), 0);

        // Activation alone now opens the update sheet for version 3.
        fixture.environment.activate();
        QVERIFY(fixture.state.updateSheetShown());
    }

    // Agents are re-detected on activation only after markAgentInstallGuideOpened, and from then
    // on at every activation. The first activation adds no call, and each of the next two adds one
    // refreshInstalledAgents, for a total of 2.
    void activationAfterAnInstallPageReDetectsAgentsEachTime()
    {
        Fixture fixture;
        fixture.environment.activate();
        QCOMPARE(fixture.source.calls.count("refreshInstalledAgents"), 0);
        fixture.agents.markAgentInstallGuideOpened();
        fixture.environment.activate();
        fixture.environment.activate();
        QCOMPARE(fixture.source.calls.count("refreshInstalledAgents"), 2);
    }

    // Cancel is offered only while switching with a signed-in account and no pending device claim.
    // The welcome screen shows when switching, when signed out, or when a claim is pending. For
    // example, the "not switching" row, signed in with no claim, gives neither.
    void cancelSwitch_data()
    {
        QTest::addColumn<bool>("switching");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("claimPending");
        QTest::addColumn<bool>("offered");
        QTest::newRow("switching, signed in") << true << true << false << true;
        QTest::newRow("switching, claim pending") << true << true << true << false;
        QTest::newRow("switching, no account") << true << false << false << false;
        QTest::newRow("not switching") << false << true << false << false;
    }
    void cancelSwitch()
    {
        QFETCH(bool, switching);
        QFETCH(bool, signedIn);
        QFETCH(bool, claimPending);
        Fixture fixture;
        // Every row starts on the account page, where switching begins.
        fixture.navigation.setPage(WindowPage::account);
        if (signedIn)
            fixture.source.account = "a1";
        fixture.source.pendingClaim = claimPending;
        if (switching)
            fixture.state.startSwitchingAccount();
        QTEST(fixture.state.offersCancelSwitch(), "offered");
        QCOMPARE(fixture.state.showsWelcome(), switching || !signedIn || claimPending);
    }

    // Each way a switch can end, paired with the page it leaves. Cancel and a confirmed claim stay
    // on account, the welcome menu goes to the chosen page, and losing the account goes to
    // connection.
    void switchingEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<WindowPage>("page");
        QTest::newRow("cancel") << "cancel" << WindowPage::account;
        QTest::newRow("welcome menu") << "menu" << WindowPage::settings;
        QTest::newRow("device claim confirmed") << "claim" << WindowPage::account;
        QTest::newRow("account lost") << "loss" << WindowPage::connection;
    }
    void switchingEnds()
    {
        QFETCH(QString, how);
        Fixture fixture;
        fixture.source.account = "a1";
        fixture.navigation.setPage(WindowPage::account);
        fixture.state.startSwitchingAccount();
        QVERIFY(fixture.state.switchingAccount());
        QVERIFY(fixture.state.content() == WindowContent::signIn);
        // Clearing the recorded calls lets the check below see only what ending the switch
        // recorded.
        fixture.source.calls.clear();

        if (how == "cancel") {
            fixture.state.cancelSwitch();
        } else if (how == "menu") {
            fixture.state.chooseWelcomePage(WindowPage::settings);
        } else if (how == "claim") {
            // Raising the claim count and publishing is how a confirmed device claim reaches the
            // state.
            ++fixture.source.claims;
            fixture.source.publish();
        } else {
            fixture.source.account.reset();
            fixture.source.publish();
        }
        QVERIFY(!fixture.state.switchingAccount());
        QTEST(fixture.navigation.page(), "page");
        // Only the two user-driven endings are checked for clearSignInFeedback; the endings that
        // come through publish() are not checked for calls.
        if (how == "cancel" || how == "menu")
            QCOMPARE(fixture.source.calls, QStringList{"clearSignInFeedback"});
    }

    // Changing to another account keeps the guide open on the agents page, while losing the
    // account closes the guide and moves to the connection page.
    void losingTheAccountClosesTheGuideButChangingItDoesNot()
    {
        Fixture fixture;
        fixture.source.account = "a1";
        fixture.source.agentList = agentsNeedingTheGuide();
        fixture.state.appeared();
        QVERIFY(fixture.agents.startupAgentGuide());

        fixture.source.account = "a2";
        fixture.source.publish();
        QVERIFY(fixture.agents.startupAgentGuide());
        QCOMPARE(fixture.navigation.page(), WindowPage::agents);

        fixture.source.account.reset();
        fixture.source.publish();
        QVERIFY(!fixture.agents.startupAgentGuide());
        QCOMPARE(fixture.navigation.page(), WindowPage::connection);
    }

    // No account is set at any point, so what holds the guide back is the sign-in screen itself.
    void theGuideWaitsWhileTheSignInScreenShows()
    {
        Fixture fixture;
        fixture.source.agentList = agentsNeedingTheGuide();
        fixture.navigation.setPage(WindowPage::connection); // no account: the sign-in screen
        fixture.state.appeared();
        QVERIFY(!fixture.agents.startupAgentGuide());
        // Leaving the sign-in screen makes the guide available, which offers it.
        fixture.state.chooseWelcomePage(WindowPage::projects);
        QVERIFY(fixture.agents.startupAgentGuide());
        QCOMPARE(fixture.navigation.page(), WindowPage::agents);
    }
};

// QTEST_GUILESS_MAIN runs these tests under a QCoreApplication, which is enough because this file
// creates no widgets.
QTEST_GUILESS_MAIN(MainWindowStateTest)
#include "tst_main_window_state.moc"
