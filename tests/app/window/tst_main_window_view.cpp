#include "FakeAgentsPageSource.h"
#include "FakeMainWindowSource.h"
#include "app/account-pages/FakeSignInAccount.h"
#include "app/account-pages/views/MacSignInView.h"
#include "app/account-pages/views/SignInForm.h"
#include "app/shell/types/InstallationLinks.h"
#include "app/updates/views/MacUpdatePanel.h"
#include "app/updates/views/UpdatePanelSource.h"
#include "app/window/core/AgentSetupDispatcher.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/core/WorkspaceSource.h"
#include "app/window/root/MainWindowView.h"
#include "ui/FocusWalk.h"
#include "ui/Screenshots.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace veltrano;
using UpdateState = MacUpdateController::State;

Q_DECLARE_METATYPE(veltrano::WindowPage)

namespace {

class FakeWorkspaceSource final : public WorkspaceSource {
public:
    BannerInputs banners() const override { return {}; }
    bool updateUnread() const override { return false; }
    QString version() const override { return QStringLiteral("1.4"); }
    QString deviceName() const override { return QStringLiteral("工作站"); }
};

class FakeUpdatePanelSource final : public UpdatePanelSource {
public:
    Snapshot snapshot() const override { return {UpdateState::idle(), std::nullopt, std::nullopt, "1.4"}; }
    void check(bool) override {}
    void download(const MacRelease &) override {}
};

DesktopAgent missingAgent(const QString &id, Agent agent)
{
    DesktopAgent result;
    result.id = id;
    result.name = id;
    result.presentation = AgentSetupPresentation(AgentSetupPresentation::State::missing, {},
                                                 AgentSetupPresentation::Action::install(agent));
    return result;
}

struct Fixture {
    test::FakeMainWindowSource source;
    test::FakeWindowEnvironment environment;
    MainWindowNavigation navigation;
    AgentWindowState agentWindow;
    test::FakeAgentsPageSource agents;
    test::FakeSignInAccount signIn;
    FakeUpdatePanelSource updates;
    FakeWorkspaceSource workspace;
    AgentSetupDispatcher dispatcher{agents, agentWindow, navigation};
    QWidget window;
    MainWindowView *view = nullptr;
    int pagesBuilt = 0;

    Fixture()
    {
        view = new MainWindowView(
            {source, environment, navigation, agentWindow, agents, signIn, updates, workspace,
             [](const AgentSetupPresentation::Action &) {}, [] {}},
            [this](WindowPage page) -> QWidget * {
                if (page == WindowPage::about)
                    return nullptr;
                ++pagesBuilt;
                auto *label = new QLabel(title(page));
                label->setObjectName(QStringLiteral("page ") + title(page));
                return label;
            },
            &window);
        window.resize(750, 573);
        view->resize(window.size());
    }

    void settle()
    {
        QCoreApplication::processEvents();
        view->renderNow();
    }
};

} // namespace

class MainWindowViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsOneContent_data()
    {
        QTest::addColumn<bool>("required");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<WindowPage>("page");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("switching");
        QTest::addColumn<QString>("content");
        QTest::newRow("required wins over signing in")
            << true << false << WindowPage::connection << false << false << "required";
        QTest::newRow("waiting, signed in")
            << false << true << WindowPage::agents << true << false << "waiting";
        QTest::newRow("waiting, signed out")
            << false << true << WindowPage::connection << false << false << "waiting";
        QTest::newRow("signed out on the devices page")
            << false << false << WindowPage::connection << false << false << "signIn";
        QTest::newRow("signed out on the agents page")
            << false << false << WindowPage::agents << false << false << "workspace";
        QTest::newRow("switching on the account page")
            << false << false << WindowPage::account << true << true << "signIn";
        QTest::newRow("signed in on the account page")
            << false << false << WindowPage::account << true << false << "workspace";
    }
    void showsOneContent()
    {
        QFETCH(bool, required);
        QFETCH(bool, waiting);
        QFETCH(WindowPage, page);
        QFETCH(bool, signedIn);
        QFETCH(bool, switching);
        QFETCH(QString, content);
        Fixture fixture;
        QWidget *const first = fixture.view->currentContent();
        fixture.source.required = required;
        fixture.source.waiting = waiting;
        if (signedIn)
            fixture.source.account = "a1";
        fixture.navigation.setPage(page);
        if (switching)
            fixture.view->state().startSwitchingAccount();
        fixture.source.publish();
        fixture.settle();

        const QHash<QString, QWidget *> contents{{"required", fixture.view->requiredScreen()},
                                                 {"waiting", fixture.view->waitingScreen()},
                                                 {"signIn", fixture.view->signIn()},
                                                 {"workspace", fixture.view->workspace()}};
        QCOMPARE(fixture.view->currentContent(), contents.value(content));
        if (content == "workspace")
            QVERIFY(fixture.view->findChild<QLabel *>(QStringLiteral("page ") + title(page)));

        // Back to the start: the same widget as before, nothing rebuilt.
        fixture.source.required = false;
        fixture.source.waiting = false;
        fixture.source.account.reset();
        fixture.view->state().cancelSwitch();
        fixture.navigation.setPage(WindowPage::connection);
        fixture.settle();
        QCOMPARE(fixture.view->currentContent(), first);
    }

    // Tab stops on the blocking update screen only on what shows its focus: the scroll area
    // around the panel takes no focus of its own.
    void requiredUpdateTabStopsAreVisibleControls()
    {
        Fixture fixture;
        fixture.source.required = true;
        fixture.source.publish();
        fixture.settle();
        QCOMPARE(fixture.view->currentContent(), fixture.view->requiredScreen());
        fixture.window.show();
        QApplication::setActiveWindow(&fixture.window);
        QVERIFY(QTest::qWaitForWindowActive(&fixture.window));
        const QList<QWidget *> stops = test::tabStops(&fixture.window);
        QVERIFY(!stops.isEmpty());
        for (const QWidget *stop : stops)
            QVERIFY2(test::invisibleStop(stop).isEmpty(), qPrintable(test::invisibleStop(stop)));
    }

    void aPollThatChangedNothingCreatesNoWidget()
    {
        Fixture fixture;
        fixture.source.account = "a1";
        fixture.navigation.setPage(WindowPage::agents);
        fixture.window.show();
        fixture.settle();
        const int widgets = fixture.view->findChildren<QWidget *>().size();
        const int pages = fixture.pagesBuilt;
        QWidget *const shown = fixture.view->currentContent();
        for (int poll = 0; poll < 3; ++poll) {
            fixture.source.publish();
            fixture.settle();
        }
        QCOMPARE(fixture.view->findChildren<QWidget *>().size(), widgets);
        QCOMPARE(fixture.pagesBuilt, pages);
        QCOMPARE(fixture.view->currentContent(), shown);
    }

    void theUpdateSheetFollowsTheState()
    {
        Fixture fixture;
        fixture.source.account = "a1";
        fixture.navigation.setPage(WindowPage::projects);
        fixture.window.show();
        fixture.view->state().checkUpdates();
        fixture.settle();
        QPointer<UpdateSheet> sheet = fixture.view->updateSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QVERIFY(sheet->presentation() == UpdatePresentation::manual);
        QCOMPARE(sheet->panel()->width(), 380);

        // Escape (any way of closing) clears the state.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(!fixture.view->state().showingUpdates());
        QTRY_VERIFY(!sheet);

        // A required update closes an open sheet and takes the window.
        fixture.view->state().checkUpdates();
        fixture.settle();
        sheet = fixture.view->updateSheet();
        QVERIFY(sheet);
        fixture.source.required = true;
        fixture.source.publish();
        fixture.settle();
        QTRY_VERIFY(!sheet);
        QCOMPARE(fixture.view->currentContent(), fixture.view->requiredScreen());
        QVERIFY(!fixture.view->state().showingUpdates());
    }

    void closingTheGuide_data()
    {
        QTest::addColumn<bool>("deepSeek");
        QTest::newRow("after choosing DeepSeek") << true;
        QTest::newRow("by Escape") << false;
    }
    void closingTheGuide()
    {
        QFETCH(bool, deepSeek);
        Fixture fixture;
        fixture.source.account = "a1";
        fixture.source.agentList = {missingAgent("codex", Agent::codex),
                                    missingAgent("claude", Agent::claude),
                                    missingAgent("deepseek", Agent::deepseek)};
        fixture.agents.agentList = fixture.source.agentList;
        fixture.window.show();
        fixture.view->state().appeared();
        fixture.settle();
        QPointer<AgentSetupSheet> guide = fixture.view->agentSheets()->guideSheet();
        QVERIFY(guide);
        QCOMPARE(fixture.navigation.page(), WindowPage::agents);

        // An update prompt waits while the guide is open.
        fixture.source.availableCode = 12;
        fixture.source.publish();
        fixture.settle();
        QVERIFY(!fixture.view->updateSheet());

        if (deepSeek)
            fixture.dispatcher.perform(
                AgentSetupPresentation::Action(AgentSetupPresentation::Action::Kind::configureDeepSeek));
        else
            QTest::keyClick(guide, Qt::Key_Escape);
        QTRY_VERIFY(!guide);
        fixture.settle();
        QVERIFY(!fixture.agentWindow.startupAgentGuide());
        QCOMPARE(fixture.navigation.deepSeekGuidanceRequested(), deepSeek);
        // Without DeepSeek the held-back prompt appears now; with it, no prompt.
        QCOMPARE(fixture.view->updateSheet() != nullptr, !deepSeek);
        QCOMPARE(fixture.source.calls.filter("markPrompted").size(), deepSeek ? 0 : 1);
    }

    void installLinksOpenInTheBrowser()
    {
        Fixture fixture;
        fixture.window.show();
        fixture.agentWindow.setOptionalInstallAgent(AutomaticAgent::workbuddy);
        fixture.settle();
        QPointer<InstallLinksSheet> sheet = fixture.view->installLinksSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->findChild<QLabel *>()->text() == name(AutomaticAgent::workbuddy) + " 安装方式");
        const QList<InstallationLink> links = installationLinks(AutomaticAgent::workbuddy);
        QCOMPARE(sheet->linkButtons().size(), links.size());
        QVERIFY(sheet->doneButton()->isDefault());

        fixture.agents.openSucceeds = false;
        sheet->linkButtons().first()->click();
        QCOMPARE(fixture.agents.calls, QStringList{"openURL " + links.first().url.toString()});
        QVERIFY(!fixture.agentWindow.openedAgentInstallGuide());
        QVERIFY(sheet->isVisible());

        fixture.agents.openSucceeds = true;
        sheet->linkButtons().first()->click();
        QVERIFY(fixture.agentWindow.openedAgentInstallGuide());

        sheet->doneButton()->click();
        QVERIFY(!fixture.agentWindow.optionalInstallAgent());
        QTRY_VERIFY(!sheet);
    }

    // The sign-in screen's state lives while the window shows it: after a sign-in took the window
    // to the workspace, "切换账号" shows an empty screen in the entry stage, with no password left.
    void signInScreenStartsAfreshAfterASignIn()
    {
        Fixture fixture;
        fixture.window.show();
        fixture.navigation.setPage(WindowPage::account);
        fixture.settle();
        MacSignInView *screen = fixture.view->signIn();
        QCOMPARE(fixture.view->currentContent(), screen);
        SignInModel &model = screen->model();
        model.select(SignInModel::Mode::password);
        model.setInput(QStringLiteral("someone@example.com"));
        model.setPassword(QStringLiteral("fourteen-chars"));
        model.submit();
        QCOMPARE(fixture.signIn.signIns.size(), 1);
        screen->form()->renderNow();
        const auto passwordInput = [screen] {
            return screen->findChild<QLineEdit *>(QStringLiteral("passwordInput"));
        };
        QCOMPARE(passwordInput()->text(), QStringLiteral("fourteen-chars"));

        fixture.source.account = "a1";
        fixture.source.publish();
        fixture.settle();
        QCOMPARE(fixture.view->currentContent(), fixture.view->workspace());
        QVERIFY(passwordInput()->text().isEmpty());

        fixture.view->state().startSwitchingAccount();
        fixture.settle();
        QCOMPARE(fixture.view->currentContent(), screen);
        QCOMPARE(model.mode(), SignInModel::Mode::code);
        QVERIFY(!model.isCodeStage());
        QVERIFY(model.input().isEmpty());
        QVERIFY(model.password().isEmpty());
        QVERIFY(passwordInput()->text().isEmpty());
    }

    void welcomeMenu_data()
    {
        QTest::addColumn<bool>("unread");
        QTest::addColumn<QString>("check");
        QTest::newRow("nothing new") << false << "检查更新";
        QTest::newRow("a new version") << true << "检查更新 · 有新版本";
    }
    void welcomeMenu()
    {
        QFETCH(bool, unread);
        Fixture fixture;
        fixture.source.account = "a1";
        fixture.source.unread = unread;
        fixture.navigation.setPage(WindowPage::account);
        fixture.view->state().startSwitchingAccount();
        fixture.settle();
        QCOMPARE(fixture.view->currentContent(), fixture.view->signIn());

        QMenu *menu = fixture.view->signIn()->moreOptionsMenu();
        Q_EMIT menu->aboutToShow();
        QStringList texts;
        for (QAction *action : menu->actions())
            texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
        const QStringList navigation{"agent", "项目", "设置", "—"};
        const qsizetype at = texts.indexOf("agent");
        QVERIFY2(at >= 0, qPrintable(texts.join(", ")));
        QCOMPARE(texts.mid(at, 4), navigation);
        QTEST(texts.value(at + 4), "check");
        QCOMPARE(menu->actions().at(at + 2)->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));

        // Choosing 设置 ends the switch and shows the settings page in the workspace.
        menu->actions().at(at + 2)->trigger();
        fixture.settle();
        QVERIFY(!fixture.view->state().switchingAccount());
        QCOMPARE(fixture.navigation.page(), WindowPage::settings);
        QCOMPARE(fixture.view->currentContent(), fixture.view->workspace());
        QVERIFY(fixture.source.calls.contains("clearSignInFeedback"));

        // The update item runs a manual check.
        fixture.navigation.setPage(WindowPage::connection);
        fixture.view->state().startSwitchingAccount();
        fixture.settle();
        Q_EMIT menu->aboutToShow();
        menu->actions().at(at + 4)->trigger();
        QVERIFY(fixture.view->state().showingUpdates());
        QVERIFY(fixture.view->state().updatePresentation() == UpdateSheetPresentation::manual);
    }

    void screenshots()
    {
        Fixture fixture;
        fixture.window.show();
        fixture.source.required = true;
        fixture.source.publish();
        fixture.settle();
        QVERIFY(!ui::saveScreenshots(fixture.view, "main-window-required-update").isEmpty());
        fixture.source.required = false;
        fixture.source.waiting = true;
        fixture.source.publish();
        fixture.settle();
        QVERIFY(!ui::saveScreenshots(fixture.view, "main-window-waiting").isEmpty());
        fixture.source.waiting = false;
        fixture.agentWindow.setOptionalInstallAgent(AutomaticAgent::antigravity);
        fixture.settle();
        QVERIFY(fixture.view->installLinksSheet());
        fixture.view->installLinksSheet()->adjustSize();
        QVERIFY(
            !ui::saveScreenshots(fixture.view->installLinksSheet(), "main-window-install-links").isEmpty());
    }
};

QTEST_MAIN(MainWindowViewTest)
#include "tst_main_window_view.moc"
