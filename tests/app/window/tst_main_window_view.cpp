/*
 * Builds the real MainWindowView, a ProjectsPage and a DeepSeekConnectionSheet over fake sources.
 * It checks which content, sheet and keyboard focus the user ends up with. The Fixture gives the
 * view its sources and a page factory that makes a titled QLabel for each page and counts the
 * pages it builds, so tests can tell reused widgets from rebuilt ones. Tests change a fake or the
 * state, call publish(), then settle() before they inspect widgets. Some tests also save
 * screenshots and measure label and button heights on the blocking update screen.
 */
#include "FakeAgentsPageSource.h"
#include "FakeDeepSeekSource.h"
#include "FakeMainWindowSource.h"
#include "FakeProjectsPageSource.h"
#include "app/account-pages/FakeSignInAccount.h"
#include "app/account-pages/views/MacSignInView.h"
#include "app/account-pages/views/SignInForm.h"
#include "app/shell/types/InstallationLinks.h"
#include "app/updates/ReleaseManifest.h"
#include "app/updates/views/MacUpdatePanel.h"
#include "app/updates/views/UpdatePanelSource.h"
#include "app/window/core/AgentSetupDispatcher.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/core/WorkspaceSource.h"
#include "app/window/root/MainWindowView.h"
#include "app/window/views/DeepSeekConnectionSheet.h"
#include "app/window/views/ProjectsPage.h"
#include "support/FakeClock.h"
#include "ui/Controls.h"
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

// Registers the types so _data tables can hold WindowPage and Snapshot values in columns.
Q_DECLARE_METATYPE(veltrano::WindowPage)
Q_DECLARE_METATYPE(veltrano::UpdatePanelSource::Snapshot)

namespace {

// What took the place of a control that the keyboard user was on.
enum class Change { signedIn, projectAdded, projectRemoved, sheetPageOpened, sheetPageLeft };

// The focused control as a person tells it: its object name and what it says.
QString focusedControl()
{
    const QWidget *focused = QApplication::focusWidget();
    // A missing focus widget is reported as "nothing", which matches no expected row and so fails
    // the focus test.
    if (!focused)
        return QStringLiteral("nothing");
    QString says = focused->accessibleName();
    // Buttons without an accessible name are described by their visible text instead.
    if (const auto *button = qobject_cast<const QAbstractButton *>(focused); button && says.isEmpty())
        says = button->text();
    // An empty object name gives a leading space, as the row expecting " 从编辑器使用" shows.
    return focused->objectName() + QLatin1Char(' ') + says;
}

// Keyboard focus and key clicks need an active window. If the wait times out, QVERIFY records the
// failure and returns from this helper only, so the caller carries on.
void activate(QWidget &window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// Supplies fixed workspace data: no banners, nothing unread, version 1.4 and a non-ASCII device
// name.
class FakeWorkspaceSource final : public WorkspaceSource {
public:
    BannerInputs banners() const override { return {}; }
    bool updateUnread() const override { return false; }
    QString version() const override { return QStringLiteral("1.4"); }
    QString deviceName() const override { return QStringLiteral("工作站"); }
};

// state is public so tests can set the snapshot the panel reads. check and download do nothing, so
// the panel only sees a new snapshot when a test emits changed().
class FakeUpdatePanelSource final : public UpdatePanelSource {
public:
    Snapshot state{UpdateState::idle(), std::nullopt, std::nullopt, "1.4"};

    Snapshot snapshot() const override { return state; }
    void check(bool) override {}
    void download(const MacRelease &) override {}
};

// Shared by the snapshot rows so each update state refers to the same release.
MacRelease release()
{
    return test::manifestRelease(12, QStringLiteral("http://127.0.0.1:9"), 52428800, 12);
}

// The height `label` needs for its text at its width: its wrapped lines, or one line.
int neededHeight(const QLabel *label)
{
    // heightForWidth uses the label's current width, so the result means something only after
    // layout has settled.
    return label->wordWrap() ? label->heightForWidth(label->width()) : QFontMetrics(label->font()).height();
}

// The same missing-agent builder as in the state test, written with full type names.
DesktopAgent missingAgent(const QString &id, Agent agent)
{
    DesktopAgent result;
    result.id = id;
    result.name = id;
    result.presentation = AgentSetupPresentation(AgentSetupPresentation::State::missing, {},
                                                 AgentSetupPresentation::Action::install(agent));
    return result;
}

// Every source is declared before dispatcher and window, and the view is created in the
// constructor after all of them, so each reference the view takes points at a constructed object.
struct Fixture {
    test::FakeMainWindowSource source;
    test::FakeWindowEnvironment environment;
    MainWindowNavigation navigation;
    AgentWindowState agentWindow;
    test::FakeAgentsPageSource agents;
    test::FakeSignInAccount signIn;
    FakeUpdatePanelSource updates;
    FakeWorkspaceSource workspace;
    // Acts on the same agent window state and navigation as the view, so actions performed through
    // it show up in the view.
    AgentSetupDispatcher dispatcher{agents, agentWindow, navigation};
    QWidget window;
    // Parented to window, so the window deletes it and the fixture never does.
    MainWindowView *view = nullptr;
    // Counts the pages the factory has built, so a test can show that a poll builds no new page.
    int pagesBuilt = 0;

    Fixture()
    {
        // The action handler and the other callback are no-ops. The factory returns nullptr for
        // the about page, and for any other page a QLabel named "page <title>", which
        // showsOneContent looks up by that name.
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
        // window has no layout, so the view is sized to it by hand.
        window.resize(750, 573);
        view->resize(window.size());
    }

    // Processing events first lets pending changes reach the view; renderNow then applies them at
    // once instead of on a later render.
    void settle()
    {
        QCoreApplication::processEvents();
        view->renderNow();
    }
};

} // namespace

Q_DECLARE_METATYPE(Change)

class MainWindowViewTest : public QObject {
    Q_OBJECT

    // Signs in from the password field with Return; the account arrives while the form is busy
    // (the account controller registers this computer), the form disabled meanwhile.
    QString signInByKeyboard()
    {
        Fixture fixture;
        fixture.navigation.setPage(WindowPage::account);
        activate(fixture.window);
        fixture.settle();
        MacSignInView *screen = fixture.view->signIn();
        SignInModel &model = screen->model();
        model.select(SignInModel::Mode::password);
        model.setInput(QStringLiteral("someone@example.com"));
        model.setPassword(QStringLiteral("fourteen-chars"));
        screen->form()->renderNow();
        // TabFocusReason makes this count as keyboard focus, as if the user had tabbed to the
        // field.
        auto *password = screen->findChild<QLineEdit *>(QStringLiteral("passwordInput"));
        password->setFocus(Qt::TabFocusReason);
        // holdReplies keeps the sign-in reply back, so the account can be published while the form
        // is still working.
        fixture.signIn.holdReplies = true;
        QTest::keyClick(password, Qt::Key_Return);
        // Return must start exactly one sign-in; any other count is reported as "no sign-in"
        // instead of a focus.
        if (fixture.signIn.signIns.size() != 1)
            return QStringLiteral("no sign-in");
        fixture.signIn.setWorking(true);
        screen->form()->renderNow();
        fixture.settle();
        fixture.source.account = "a1";
        fixture.source.publish();
        fixture.settle();
        fixture.signIn.setWorking(false);
        // The reply is released last, after the published account has moved the window off the
        // sign-in screen.
        fixture.signIn.releaseReplies();
        fixture.settle();
        return focusedControl();
    }

    // Adds a project, or removes the one there is, from the keyboard; the list answers later.
    QString changeProjectsByKeyboard(bool add)
    {
        test::FakeProjectsPageSource source;
        test::FakeClock clock;
        test::FakeFileChooser chooser;
        // Holds the callback the page passes to the confirmer, so the test can accept a removal
        // later by calling it.
        std::function<void()> confirm;
        QWidget window;
        auto *page = new ProjectsPage(
            source, clock, chooser,
            [&confirm](QWidget *, const ConfirmationRequest &, std::function<void()> confirmed) {
                confirm = std::move(confirmed);
            },
            &window);
        window.resize(620, 520);
        page->resize(window.size());
        activate(window);
        // The page sends one request when it first shows, and the test answers it by hand.
        if (!QTest::qWaitFor([&source] { return source.requests.size() == 1; }))
            return QStringLiteral("no first refresh");
        const MacProject a{"a", "项目 a", "/home/user/work/a", true};
        // Adding starts from an empty list, and removing starts with project a so there is a row
        // and a menu to act on.
        source.last()->succeed(add ? QList<MacProject>{} : QList<MacProject>{a});
        if (!QTest::qWaitFor(
                [page, add] { return add || (!page->rows().isEmpty() && page->rows()[0]->isVisible()); }))
            return QStringLiteral("no row shown");
        if (add) {
            page->addButton()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(page->addButton(), Qt::Key_Space);
            chooser.answer(QStringLiteral("/home/user/work/b"));
        } else {
            ui::MenuButton *menu = page->rows()[0]->menuButton();
            menu->setFocus(Qt::TabFocusReason);
            menu->rebuildMenu();
            // The row menu's first action is triggered directly instead of popping the menu up;
            // confirm() then accepts the confirmation it asked for.
            menu->popupMenu()->actions().at(0)->trigger();
            confirm();
        }
        // A zero wait lets the work queued by the click run before the test checks that a change
        // is in progress.
        QTest::qWait(0);
        if (!page->model().state().isUpdating)
            return QStringLiteral("no change running");
        const MacProject b{"b", "项目 b", "/home/user/work/b", true};
        // Answers the newest pending request with the list after the change: b after adding,
        // nothing after removing.
        source.pending().last()->succeed(add ? QList<MacProject>{b} : QList<MacProject>{});
        if (!QTest::qWaitFor([page] { return !page->model().state().isUpdating; }))
            return QStringLiteral("the change never ended");
        QTest::qWait(0);
        return focusedControl();
    }

    // Opens the editor page of the DeepSeek sheet from the keyboard, and goes back from it.
    QString turnSheetPagesByKeyboard(bool back)
    {
        test::FakeDeepSeekSource controller;
        controller.config.deepseekEnabled = true;
        test::FakeAgentsPageSource launcher;
        test::FakeFileChooser chooser;
        DeepSeekSheetState state;
        // Starts on the more page, where the editor link is.
        state.setPage(DeepSeekConnectionPage::more);
        DeepSeekConnectionSheet sheet(launcher, controller, state, chooser, [] {});
        activate(sheet);
        QAbstractButton *editor = nullptr;
        // Finds the link by its accessible name; if several buttons match, the last one wins.
        for (QAbstractButton *button : sheet.findChildren<QAbstractButton *>()) {
            if (button->accessibleName() == QStringLiteral("从编辑器使用"))
                editor = button;
        }
        if (!editor)
            return QStringLiteral("no editor link");
        editor->setFocus(Qt::TabFocusReason);
        QTest::keyClick(editor, Qt::Key_Return);
        if (!QTest::qWaitFor([&state] { return state.page == DeepSeekConnectionPage::editor; }))
            return QStringLiteral("no editor page");
        QTest::qWait(0);
        if (back) {
            // Pressing the "secondary" control with Space is what takes the sheet from the editor
            // page back to more.
            QWidget *secondary = sheet.findChild<QWidget *>(QStringLiteral("secondary"));
            secondary->setFocus(Qt::TabFocusReason);
            QTest::keyClick(secondary, Qt::Key_Space);
            if (!QTest::qWaitFor([&state] { return state.page == DeepSeekConnectionPage::more; }))
                return QStringLiteral("not back");
            QTest::qWait(0);
        }
        return focusedControl();
    }

private Q_SLOTS:
    // When what a keyboard user was on goes away, the focus lands on the control that follows in
    // their task: never on nothing, never on a switch that the next Space would flip.
    void focusAfterAChange_data()
    {
        // Each row pairs a change with the expected focusedControl string: object name, a space,
        // then what the control says.
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("focused");
        QTest::newRow("signed in") << Change::signedIn << "sidebarRow 账号";
        QTest::newRow("a project added") << Change::projectAdded << "addProject 添加项目";
        QTest::newRow("a project removed") << Change::projectRemoved << "addProject 添加项目";
        QTest::newRow("a sheet page opened")
            << Change::sheetPageOpened << "mobileApprovals 允许手机处理编辑器转发的审批";
        QTest::newRow("a sheet page left") << Change::sheetPageLeft << " 从编辑器使用";
    }
    // Each helper returns either the focused control or a short reason its setup failed, so a
    // failed setup shows up as a mismatched string.
    void focusAfterAChange()
    {
        QFETCH(Change, change);
        QString focused;
        switch (change) {
        case Change::signedIn: focused = signInByKeyboard(); break;
        case Change::projectAdded: focused = changeProjectsByKeyboard(true); break;
        case Change::projectRemoved: focused = changeProjectsByKeyboard(false); break;
        case Change::sheetPageOpened: focused = turnSheetPagesByKeyboard(false); break;
        case Change::sheetPageLeft: focused = turnSheetPagesByKeyboard(true); break;
        }
        QTEST(focused, "focused");
    }

    // The rows chart which content wins. A required update beats everything, and waiting beats
    // sign-in. Sign-in shows on the connection page when signed out, or on the account page while
    // switching. For example, being signed out on the agents page still shows the workspace.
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
        // The content shown before any change; the end of the test compares against it to show the
        // view reuses it.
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

        // Maps each row's content name to the view's widget, so one comparison covers every row.
        const QHash<QString, QWidget *> contents{{"required", fixture.view->requiredScreen()},
                                                 {"waiting", fixture.view->waitingScreen()},
                                                 {"signIn", fixture.view->signIn()},
                                                 {"workspace", fixture.view->workspace()}};
        QCOMPARE(fixture.view->currentContent(), contents.value(content));
        // The workspace must hold the factory's label for the chosen page.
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
        // invisibleStop gives an empty string for a stop that shows its focus and otherwise a
        // description, which also becomes the failure message.
        const QList<QWidget *> stops = test::tabStops(&fixture.window);
        QVERIFY(!stops.isEmpty());
        for (const QWidget *stop : stops)
            QVERIFY2(test::invisibleStop(stop).isEmpty(), qPrintable(test::invisibleStop(stop)));
    }

    // The blocking update screen shows the panel as the update sheet does: every text at the height
    // it needs at its width and every button at the views' height, however the screen renders.
    void requiredScreenShowsThePanelWhole_data()
    {
        QTest::addColumn<UpdatePanelSource::Snapshot>("snapshot");
        QTest::addColumn<qreal>("ratio");
        const MacRelease r = release();
        const QString v = QStringLiteral("1.4");
        using S = UpdatePanelSource::Snapshot;
        // Three panel states that put long text or an error next to buttons. Each is crossed with
        // pixel ratios 1 and 2, giving six rows with tags such as "failed @2x".
        const QList<std::pair<const char *, S>> states{
            {"downloaded", S{UpdateState::downloaded(QUrl::fromLocalFile("/tmp/V.zip")), r, {}, v}},
            {"failed",
             S{UpdateState::failed(QStringLiteral(
                   "无法连接更新服务器，请检查网络连接后重试。如果问题一直存在，请稍后再试或联系管理员。")),
               {},
               {},
               v}},
            {"download error",
             S{UpdateState::available(r), r, QStringLiteral("安装包校验失败，请重新下载。"), v}},
        };
        for (const auto &[name, snapshot] : states) {
            for (const qreal ratio : {1.0, 2.0})
                QTest::newRow(qPrintable(QStringLiteral("%1 @%2x").arg(QLatin1String(name)).arg(ratio)))
                    << snapshot << ratio;
        }
    }
    void requiredScreenShowsThePanelWhole()
    {
        QFETCH(UpdatePanelSource::Snapshot, snapshot);
        QFETCH(qreal, ratio);
        Fixture fixture;
        // The snapshot is set before the screen is built, and changed() is emitted later too, so
        // the panel reads it whenever it was created.
        fixture.updates.state = snapshot;
        fixture.source.required = true;
        fixture.source.publish();
        fixture.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        fixture.settle();
        QCOMPARE(fixture.view->currentContent(), fixture.view->requiredScreen());
        auto *panel = fixture.view->requiredScreen()->findChild<MacUpdatePanel *>();
        QVERIFY(panel);
        // Emitting changed makes the panel read the fake's snapshot, and renderNow applies it at
        // once.
        Q_EMIT fixture.updates.changed();
        panel->renderNow();
        // The layouts settle as the window's event loop turns.
        fixture.settle();
        fixture.settle();
        // The panel must show something other than the check content; otherwise the snapshot never
        // reached it.
        QVERIFY(panel->shown() && panel->shown()->content != UpdatePanelState::Content::check);
        // Drops the last space-separated part of the data tag and turns the remaining spaces into
        // dashes, so "download error @2x" becomes "main-window-required-download-error".
        const QString name =
            QStringLiteral("main-window-required-") + QString::fromLatin1(QTest::currentDataTag())
                                                          .section(QLatin1Char(' '), 0, -2)
                                                          .replace(QLatin1Char(' '), QLatin1Char('-'));
        // One ratio in two appearances gives two screenshots.
        QCOMPARE(ui::saveScreenshots(fixture.view, name, ui::screenshotDirectory(),
                                     {ui::Appearance::light, ui::Appearance::dark}, {ratio})
                     .size(),
                 2);

        int labels = 0;
        for (const QLabel *label : panel->findChildren<QLabel *>()) {
            // Hidden or empty labels need no room, so only visible labels with text are measured
            // and counted.
            if (!label->isVisibleTo(panel) || label->text().isEmpty())
                continue;
            ++labels;
            QVERIFY2(label->height() >= neededHeight(label), qPrintable(QStringLiteral("%1: %2 px for %3")
                                                                            .arg(label->text())
                                                                            .arg(label->height())
                                                                            .arg(neededHeight(label))));
        }
        // The minimum counts of labels and buttons keep the loops from passing while checking
        // nothing.
        QVERIFY(labels >= 4);
        int buttons = 0;
        for (const QPushButton *button : panel->findChildren<QPushButton *>()) {
            if (!button->isVisibleTo(panel))
                continue;
            ++buttons;
            // The height a bordered or prominent button has wherever the views show one.
            QVERIFY2(button->height() == button->sizeHint().height(),
                     qPrintable(QStringLiteral("%1: %2 px for %3")
                                    .arg(button->text())
                                    .arg(button->height())
                                    .arg(button->sizeHint().height())));
        }
        QVERIFY(buttons >= 1);
    }

    void aPollThatChangedNothingCreatesNoWidget()
    {
        Fixture fixture;
        fixture.source.account = "a1";
        fixture.navigation.setPage(WindowPage::agents);
        fixture.window.show();
        fixture.settle();
        // Records the widget count, built pages and shown content, which three polls that change
        // nothing must leave as they were.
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
        // The QPointer becomes null when the sheet is deleted, which is how the test sees it go.
        QPointer<UpdateSheet> sheet = fixture.view->updateSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QVERIFY(sheet->presentation() == UpdatePresentation::manual);
        QCOMPARE(sheet->panel()->width(), 380);

        // Escape (any way of closing) clears the state.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(!fixture.view->state().showingUpdates());
        // The state clears at once, while the sheet's deletion is awaited with QTRY_VERIFY.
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
        // fixture.agents is a separate fake from fixture.source, so the same list is copied into
        // both.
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
        // Either way the guide widget is deleted, which is awaited through its QPointer.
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
        // Setting an optional install agent is enough for the view to open the links sheet on the
        // next settle.
        fixture.agentWindow.setOptionalInstallAgent(AutomaticAgent::workbuddy);
        fixture.settle();
        QPointer<InstallLinksSheet> sheet = fixture.view->installLinksSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->findChild<QLabel *>()->text() == name(AutomaticAgent::workbuddy) + " 安装方式");
        const QList<InstallationLink> links = installationLinks(AutomaticAgent::workbuddy);
        QCOMPARE(sheet->linkButtons().size(), links.size());
        QVERIFY(sheet->doneButton()->isDefault());

        // A failed open still records the URL attempt, but it neither marks the install guide
        // opened nor closes the sheet.
        fixture.agents.openSucceeds = false;
        sheet->linkButtons().first()->click();
        QCOMPARE(fixture.agents.calls, QStringList{"openURL " + links.first().url.toString()});
        QVERIFY(!fixture.agentWindow.openedAgentInstallGuide());
        QVERIFY(sheet->isVisible());

        // Only a successful open marks the install guide opened.
        fixture.agents.openSucceeds = true;
        sheet->linkButtons().first()->click();
        QVERIFY(fixture.agentWindow.openedAgentInstallGuide());

        // Done clears the optional install agent, and the sheet is then deleted.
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
        // The password is cleared as soon as the workspace takes over, not only when the sign-in
        // screen shows again.
        QVERIFY(passwordInput()->text().isEmpty());

        fixture.view->state().startSwitchingAccount();
        fixture.settle();
        QCOMPARE(fixture.view->currentContent(), screen);
        // The model is back in code mode at the entry stage, not in the password mode chosen
        // before.
        QCOMPARE(model.mode(), SignInModel::Mode::code);
        QVERIFY(!model.isCodeStage());
        QVERIFY(model.input().isEmpty());
        QVERIFY(model.password().isEmpty());
        QVERIFY(passwordInput()->text().isEmpty());
    }

    // The update item's text gains a suffix when a new version is unread.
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
        // Emitting aboutToShow fills the menu as it would be just before opening, without popping
        // it up.
        Q_EMIT menu->aboutToShow();
        QStringList texts;
        for (QAction *action : menu->actions())
            texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
        const QStringList navigation{"agent", "项目", "设置", "—"};
        // The items are located from "agent", so other items may come before it. The order then is
        // agent, 项目, 设置, a separator, and the update item at at + 4.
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
        // aboutToShow is emitted again so the menu is rebuilt for this switch before the update
        // item is triggered.
        Q_EMIT menu->aboutToShow();
        menu->actions().at(at + 4)->trigger();
        QVERIFY(fixture.view->state().showingUpdates());
        QVERIFY(fixture.view->state().updatePresentation() == UpdateSheetPresentation::manual);
    }

    // Saves the required-update screen, the waiting screen and the install links sheet, clearing
    // each state before setting the next so only one content shows.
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
        // adjustSize gives the sheet its preferred size before it is captured on its own.
        fixture.view->installLinksSheet()->adjustSize();
        QVERIFY(
            !ui::saveScreenshots(fixture.view->installLinksSheet(), "main-window-install-links").isEmpty());
    }
};

// QTEST_MAIN creates a QApplication, which these tests need because they create and show widgets.
QTEST_MAIN(MainWindowViewTest)
#include "tst_main_window_view.moc"
