/*
 * Checks the agent row and its connection sheet with QtTest. The menu() cases test only the
 * deepSeekMenuItems rules. Every other slot builds a real DeepSeekAgentRow inside a RowFixture,
 * drives its controls and then reads the calls that the controller and launcher sources recorded.
 * The fixture tests follow one order: set up the sources, call build() so the row starts from that
 * state, change state and publish(), then call settle() so the queued render and the showing of
 * new widgets have run before any check. Sheet pages are switched through sheetState() instead of
 * clicks. Guidance requests go through MainWindowNavigation, and the row clears them once it has
 * seen them.
 */
#include "FakeAgentsPageSource.h"
#include "FakeDeepSeekSource.h"
#include "app/window/core/DeepSeekRules.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/views/DeepSeekAgentRow.h"
#include "app/window/views/DeepSeekConnectionSheet.h"
#include "ui/Controls.h"
#include "ui/FileChooser.h"
#include "ui/FocusWalk.h"
#include "ui/Screenshots.h"
#include "ui/ShownToolTip.h"
#include "ui/ViewChecks.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QWidgetAction>

using namespace veltrano;
using State = AgentSetupPresentation::State;
using Page = DeepSeekConnectionPage;

// Registers DesktopAgent with the meta-type system so that QTest::addColumn<DesktopAgent> and
// QFETCH can carry it in the rows of menu_data.
Q_DECLARE_METATYPE(veltrano::DesktopAgent)

namespace {

// The last field is true for both targets, so both can be launched. The "unavailable targets" menu
// row builds its own copies with false there, and its terminal item then reads as off.
const AgentLaunchTarget kDesktop{"deepseek.desktop", "打开 DeepSeek", "桌面版", true};
const AgentLaunchTarget kTerminal{"deepseek.terminal", "打开共享终端", "终端版", true};

// Builds the agent that every test shows. It is in the configuration state with the
// configureDeepSeek action, so the setup button has an action to perform. The defaults give both
// targets and no connection rows. Passing {} as targets gives the "no targets" menu case, and
// passing entries as rows fills the connection list used by screenshots().
DesktopAgent deepseek(QList<AgentLaunchTarget> targets = {kDesktop, kTerminal},
                      QList<AgentConnectionEntry> rows = {})
{
    DesktopAgent agent;
    agent.id = "deepseek";
    agent.name = "DeepSeek";
    agent.symbol = "terminal";
    agent.targets = std::move(targets);
    agent.connections = std::move(rows);
    agent.presentation = AgentSetupPresentation(State::configuration, "需要启用插件",
                                                AgentSetupPresentation::Action::Kind::configureDeepSeek);
    return agent;
}

// Records each FileChoice it is asked for and answers at once, inside choose(), with whatever
// answer holds. While answer is unset it returns nullopt, which the sheet treats as a cancelled
// panel: advancedPageChoosesAndRemoves checks that nothing is sent in that case.
class FakeChooser final : public ui::FileChooser {
public:
    std::optional<QString> answer;
    QList<ui::FileChoice> asked;
    void choose(QWidget *, const ui::FileChoice &choice,
                std::function<void(std::optional<QString>)> done) override
    {
        asked.append(choice);
        // done runs synchronously, so the caller's handling has finished before choose() returns.
        // Tests can therefore check the controller's calls right after click() with no event turn.
        done(answer);
    }
};

// Turns each menu item into one string so a whole menu compares as a single list. A separated item
// gets a leading "— ", a disabled item gets " (off)" and a destructive item gets " (red)", in that
// order. For example, a disabled, separated, destructive item titled X reads "— X (off) (red)".
QStringList describe(const QList<DeepSeekMenuItem> &items)
{
    QStringList result;
    for (const DeepSeekMenuItem &item : items)
        result.append(QString(item.separated ? "— " : "") + item.title + (item.enabled ? "" : " (off)") +
                      (item.destructive ? " (red)" : ""));
    return result;
}

// Returns the first push button whose text matches and that would be visible if root were shown.
// Buttons hidden relative to root are skipped. Returns nullptr when nothing matches, and the
// callers click the result without checking it.
QPushButton *buttonTitled(QWidget *root, const QString &title)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->text() == title && button->isVisibleTo(root))
            return button;
    }
    return nullptr;
}

// Holds every collaborator the row needs. window is declared after the sources, so it is destroyed
// first. The row, as a child of window, is therefore deleted while the controller, launcher,
// navigation and chooser it refers to still exist.
struct RowFixture {
    test::FakeDeepSeekSource controller;
    test::FakeAgentsPageSource launcher;
    MainWindowNavigation navigation;
    FakeChooser chooser;
    // Every action the row hands out through its callback, in order. The setup-button test counts
    // it.
    QList<AgentSetupPresentation::Action> performed;
    QWidget window;
    // Null until build(). After that it is owned by window through its parent and is never deleted
    // by the fixture itself.
    DeepSeekAgentRow *row = nullptr;

    // The defaults are DeepSeek enabled and the launcher listing the default agent. Tests that
    // need another starting state change these fields before calling build().
    RowFixture()
    {
        controller.config.deepseekEnabled = true;
        launcher.agentList = {deepseek()};
    }
    // Constructs the row with a fresh agent and a callback that appends to performed, then shows
    // the window so that render, focus and layout checks have a visible parent. State the row
    // reads when it is constructed, such as a pending guidance request, must be set before this
    // call.
    void build()
    {
        row = new DeepSeekAgentRow(
            controller, launcher, navigation, chooser, deepseek(),
            [this](const AgentSetupPresentation::Action &action) { performed.append(action); }, &window);
        window.resize(600, 120);
        window.show();
    }
    // Two turns: a render, then the queued showing of widgets it added.
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

} // namespace

// The test object run by QTEST_MAIN. Each private slot is one test, and a slot ending in _data
// supplies the rows for the slot of the same name without that suffix.
class DeepSeekRowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives an agent, the five fields of the menu context (guidance pending, launching,
    // stopping, preferred, enabled) and the expected menu as describe() flattens it.
    void menu_data()
    {
        QTest::addColumn<DesktopAgent>("agent");
        QTest::addColumn<bool>("guidance");
        QTest::addColumn<bool>("launching");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("preferred");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("items");
        // The baseline: two available targets, nothing in progress, not preferred and enabled. The
        // disable item comes last, separated and red.
        QTest::newRow("both targets") << deepseek() << false << false << false << false << true
                                      << QStringList{"打开 DeepSeek", "打开共享终端", "更多连接方式…",
                                                     "设为常用 Agent", "— 停用 DeepSeek (red)"};
        // With guidance pending, the desktop launch item is left out entirely. Because preferred
        // is set, the preferred item reads as already set and is turned off.
        QTest::newRow("guidance pending hides the desktop item")
            << deepseek() << true << false << false << true << true
            << QStringList{"打开共享终端", "更多连接方式…", "已设为常用 Agent (off)",
                           "— 停用 DeepSeek (red)"};
        // With both targets unavailable, the terminal item stays but is off and the desktop item
        // is absent. enabled false drops the disable item and its separator.
        QTest::newRow("unavailable targets")
            << deepseek({{"deepseek.desktop", "打开 DeepSeek", "桌面版", false},
                         {"deepseek.terminal", "打开共享终端", "终端版", false}})
            << false << false << false << false << false
            << QStringList{"打开共享终端 (off)", "更多连接方式…", "设为常用 Agent"};
        // Stopping turns off both launch items and the disable item. The more-connections and
        // preferred items stay on.
        QTest::newRow("stopping") << deepseek() << false << false << true << false << true
                                  << QStringList{"打开 DeepSeek (off)", "打开共享终端 (off)", "更多连接方式…",
                                                 "设为常用 Agent", "— 停用 DeepSeek (off) (red)"};
        // Launching turns off both launch items. With enabled false there is no disable item.
        QTest::newRow("launching") << deepseek() << false << true << false << false << false
                                   << QStringList{"打开 DeepSeek (off)", "打开共享终端 (off)",
                                                  "更多连接方式…", "设为常用 Agent"};
        // With no targets there are no launch items and no preferred item. Only the
        // more-connections and disable items remain.
        QTest::newRow("no targets") << deepseek({}) << false << false << false << false << true
                                    << QStringList{"更多连接方式…", "— 停用 DeepSeek (red)"};
    }
    void menu()
    {
        QFETCH(DesktopAgent, agent);
        QFETCH(bool, guidance);
        QFETCH(bool, launching);
        QFETCH(bool, stopping);
        QFETCH(bool, preferred);
        QFETCH(bool, enabled);
        // The preferred field holds an agent id. "deepseek" marks this agent as preferred and
        // nullopt marks no agent.
        const DeepSeekMenuContext context{guidance, launching, stopping,
                                          preferred ? std::optional<QString>("deepseek") : std::nullopt,
                                          enabled};
        QTEST(describe(deepSeekMenuItems(agent, context)), "items");
    }

    // Drives the real popup menu instead of the rule function. rebuildMenu() fills it from the
    // fixture defaults. Separators are dropped so that the indices match the five items of the
    // "both targets" case.
    void realMenuActs()
    {
        RowFixture fixture;
        fixture.build();
        QCOMPARE(fixture.row->menuButton()->accessibleName(), QStringLiteral("DeepSeek 更多操作"));
        fixture.row->menuButton()->rebuildMenu();
        QList<QAction *> actions;
        for (QAction *action : fixture.row->menuButton()->popupMenu()->actions()) {
            if (!action->isSeparator())
                actions.append(action);
        }
        QCOMPARE(actions.size(), 5);
        // Index 1 is the terminal launch, 3 the preferred item and 4 the disable item. The
        // launcher records the first two in trigger order, and the controller records only the
        // disable.
        actions[1]->trigger();
        actions[3]->trigger();
        actions[4]->trigger();
        QCOMPARE(fixture.launcher.calls,
                 (QStringList{"launch deepseek.terminal", "setPreferredAgent deepseek"}));
        QCOMPARE(fixture.controller.calls, QStringList{"disable"});
        // Index 2, more connections, is triggered last. It must create the sheet and open it on
        // the more page.
        actions[2]->trigger();
        QVERIFY(fixture.row->sheet());
        QCOMPARE(fixture.row->sheetState().page, Page::more);
    }

    // The setup button must perform its action once when idle, then turn off after a published
    // busy state and stay off while stopping. settle() after each publish() lets the row re-render
    // before the check.
    void setupButtonDisabledWhileBusyOrStopping()
    {
        RowFixture fixture;
        fixture.build();
        auto *button = fixture.row->findChild<AgentSetupButton *>("setupButton");
        QVERIFY(button->isEnabled());
        button->click();
        QCOMPARE(fixture.performed.size(), 1);
        fixture.controller.busy = true;
        fixture.controller.publish();
        fixture.settle();
        QVERIFY(!button->isEnabled());
        fixture.controller.busy = false;
        fixture.controller.stopping = true;
        fixture.controller.publish();
        fixture.settle();
        QVERIFY(!button->isEnabled());
    }

    // No desktopGuidance has been prepared in the controller. The row still clears the navigation
    // request straight away, but opens no sheet.
    void requestWithoutGuidanceIsClearedAndOpensNothing()
    {
        RowFixture fixture;
        fixture.build();
        fixture.navigation.setDeepSeekGuidanceRequested(true);
        QVERIFY(!fixture.navigation.deepSeekGuidanceRequested());
        QVERIFY(!fixture.row->sheet());
    }

    // The request is made before build(). The row must therefore check for a pending request when
    // it is constructed or shown, not only on a later change. It clears the request and opens the
    // sheet on the desktop page.
    void requestMadeBeforeTheRowIsShownIsServedOnAppearance()
    {
        RowFixture fixture;
        fixture.controller.preparation.desktopGuidance = DeepSeekDesktopGuidance{"/home/u/.dsh", false};
        fixture.navigation.setDeepSeekGuidanceRequested(true);
        fixture.build();
        QVERIFY(!fixture.navigation.deepSeekGuidanceRequested());
        QVERIFY(fixture.row->sheet());
        QCOMPARE(fixture.row->sheetState().page, Page::desktop);
    }

    // The plug-in steps are kept by their number: a guidance that replaces an old plug-in changes
    // the first step's text in place and makes no row.
    void desktopStepsAreUpdatedInPlace()
    {
        // Builds the sheet directly with a state already begun for guidance, without any row, and
        // an empty close callback.
        RowFixture fixture;
        DeepSeekSheetState state;
        state.beginGuidance("/srv/other-home", false);
        DeepSeekConnectionSheet sheet(fixture.launcher, fixture.controller, state, fixture.chooser, [] {});
        sheet.show();
        fixture.settle();
        // Collects the step labels by looking up step:1, step:2 and so on until one is missing.
        // The list length is the number of step rows, and each entry is the text of that row's
        // first QLabel.
        const auto stepTexts = [&sheet] {
            QStringList texts;
            for (int number = 1; sheet.findChild<QWidget *>(QStringLiteral("step:%1").arg(number)); ++number)
                texts.append(sheet.findChild<QWidget *>(QStringLiteral("step:%1").arg(number))
                                 ->findChild<QLabel *>()
                                 ->text());
            return texts;
        };
        QCOMPARE(stepTexts(), deepSeekDesktopSteps(false));
        // The first three step rows are held by QPointer, which turns null if its widget is
        // deleted. An identity match after the update therefore shows that each row was kept and
        // not rebuilt.
        QList<QPointer<QWidget>> rows;
        for (int number = 1; number <= 3; ++number)
            rows.append(sheet.findChild<QWidget *>(QStringLiteral("step:%1").arg(number)));

        // Same home, but replacingPlugin is now true. The step texts must change to
        // deepSeekDesktopSteps(true).
        state.beginGuidance("/srv/other-home", true);
        fixture.settle();
        QCOMPARE(stepTexts(), deepSeekDesktopSteps(true));
        for (int number = 1; number <= 3; ++number)
            QCOMPARE(rows[number - 1].data(),
                     sheet.findChild<QWidget *>(QStringLiteral("step:%1").arg(number)));
    }

    // Follows the whole guidance path through the row: a problem left over from before, a prepared
    // guidance with replacingPlugin set, then the request.
    void guidanceOpensTheDesktopPageAndTakesTheCopyResult()
    {
        RowFixture fixture;
        fixture.build();
        fixture.controller.problem = "旧的问题";
        fixture.controller.preparation.desktopGuidance = DeepSeekDesktopGuidance{"/srv/other-home", true};
        fixture.navigation.setDeepSeekGuidanceRequested(true);
        // The sheet is checked right after the request, with no event turn, so the row must react
        // synchronously to the navigation change.
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        QVERIFY(sheet);
        QCOMPARE(fixture.row->sheetState().page, Page::desktop);
        QCOMPARE(fixture.row->sheetState().guidanceHome, std::optional<QString>("/srv/other-home"));
        QVERIFY(fixture.row->sheetState().replacingPlugin);
        // The left-over problem must be gone before the guidance begins, so an old message does
        // not appear on the desktop page.
        QVERIFY(!fixture.controller.problem); // cleared before the guidance
        QVERIFY(fixture.controller.calls.contains("beginDeepSeekDesktopGuidance"));
        fixture.settle();
        const auto *note = sheet->findChild<QLabel *>("directoryNote");
        // The note is two lines, a fixed sentence and then the guidance home, joined by a line
        // break.
        QCOMPARE(note->text(), QStringLiteral("在使用该目录的 DeepSeek 中操作\n/srv/other-home"));
        QVERIFY(!fixture.row->sheetState().pathCopied);
        // QTRY_VERIFY runs the event loop until pathCopied turns true, because the copy answer may
        // reach the state through queued work. After settle() the sheet's second label shows the
        // copied message.
        fixture.controller.answerGuidance(true);
        QTRY_VERIFY(fixture.row->sheetState().pathCopied);
        fixture.settle();
        QCOMPARE(sheet->findChildren<QLabel *>().at(1)->text(),
                 QStringLiteral("插件路径已复制，完成后会自动连接。"));

        // On the desktop page, the primary button asks the controller to reopen the app for the
        // guidance home. The call string ends with that path.
        sheet->primaryButton()->click();
        QTRY_VERIFY(fixture.controller.calls.contains("reopenDeepSeekDesktop /srv/other-home"));
    }

    void connectedEdgeClosesOnlyTheDesktopPage_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("closes");
        QTest::newRow("desktop") << int(Page::desktop) << true;
        QTest::newRow("more") << int(Page::more) << false;
        QTest::newRow("editor") << int(Page::editor) << false;
        QTest::newRow("advanced") << int(Page::advanced) << false;
    }
    void connectedEdgeClosesOnlyTheDesktopPage()
    {
        QFETCH(int, page);
        RowFixture fixture;
        fixture.build();
        fixture.controller.preparation.desktopGuidance = DeepSeekDesktopGuidance{"/h/.dsh", false};
        fixture.navigation.setDeepSeekGuidanceRequested(true);
        QPointer<DeepSeekConnectionSheet> sheet = fixture.row->sheet();
        QVERIFY(sheet);
        // The page is switched after the sheet has opened on desktop. The outcome therefore
        // depends on which page is showing when the connection arrives, not on why the sheet was
        // opened.
        fixture.row->sheetState().setPage(Page(page));
        // Listing the guidance home among the connected homes and publishing is the change the row
        // reacts to.
        fixture.controller.connectedHomes = {"/h/.dsh"};
        fixture.controller.publish();
        fixture.settle();
        QFETCH(bool, closes);
        if (closes) {
            // The QPointer turns null once the sheet is deleted. Closing also removes guidanceHome
            // from the sheet state.
            QTRY_VERIFY(!sheet);
            QVERIFY(!fixture.row->sheetState().guidanceHome);
        } else {
            QVERIFY(sheet && sheet->isVisible());
        }
    }

    // The guidance task outlives the sheet and the row: its late answer touches neither.
    void lateGuidanceAnswerAfterTheRowIsGone()
    {
        // The fixture is on the heap so that the row can be deleted in the middle of the test
        // while the sources stay alive to deliver the answer.
        auto fixture = std::make_unique<RowFixture>();
        fixture->build();
        fixture->controller.preparation.desktopGuidance = DeepSeekDesktopGuidance{"/h/.dsh", false};
        fixture->navigation.setDeepSeekGuidanceRequested(true);
        QVERIFY(fixture->row->sheet());
        // The row is deleted while its guidance request is still unanswered. The answer and the
        // following event turns must then run with no row left to receive them.
        delete fixture->row;
        fixture->controller.answerGuidance(true); // no crash, nothing written
        fixture->settle();
    }

    void prepareButtonEnabledStates_data()
    {
        QTest::addColumn<bool>("startable");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("expected");
        QTest::newRow("ready") << true << true << false << false << true;
        QTest::newRow("cannot start") << false << true << false << false << false;
        QTest::newRow("DeepSeek off") << true << false << false << false << false;
        QTest::newRow("stopping") << true << true << true << false << false;
        QTest::newRow("plug-in busy") << true << true << false << true << false;
    }
    void prepareButtonEnabledStates()
    {
        QFETCH(bool, startable);
        QFETCH(bool, enabled);
        QFETCH(bool, stopping);
        QFETCH(bool, busy);
        RowFixture fixture;
        fixture.controller.startable = startable;
        fixture.controller.config.deepseekEnabled = enabled;
        fixture.controller.stopping = stopping;
        fixture.controller.busy = busy;
        // The sources are set before build(), so the sheet's first render reflects them without a
        // publish().
        fixture.build();
        fixture.row->showMoreConnections();
        // The sdk page is reached by setting state directly. Its primary button is the one titled
        // "准备连接".
        fixture.row->sheetState().setPage(Page::sdk);
        fixture.settle();
        QPushButton *prepare = fixture.row->sheet()->primaryButton();
        QCOMPARE(prepare->text(), QStringLiteral("准备连接"));
        QTEST(prepare->isEnabled(), "expected");
    }

    // Goes from more to editor and back to more. Each page change must clear the controller's
    // problem, and the picked home must hold until it leaves the config.
    void pagesFlowAndClearMessages()
    {
        RowFixture fixture;
        fixture.controller.config.deepseekHomes = {"/a/.dsh", "/b/.dsh"};
        fixture.build();
        fixture.row->showMoreConnections();
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        fixture.settle();
        // Without DeepSeek rows the page starts with the first option, no divider above it.
        QVERIFY(sheet->findChildren<AgentConnectionRows *>().first()->isHidden());

        QAbstractButton *editor = nullptr;
        // The editor option is found by accessible name among every kind of button. If several
        // match, the last one found wins.
        for (QAbstractButton *button : sheet->findChildren<QAbstractButton *>()) {
            if (button->accessibleName() == QStringLiteral("从编辑器使用"))
                editor = button;
        }
        QVERIFY(editor);
        fixture.controller.problem = "之前的问题";
        editor->click();
        fixture.settle();
        QCOMPARE(fixture.row->sheetState().page, Page::editor);
        QVERIFY(!fixture.controller.problem);

        // A problem shown on the editor page is gone after going back.
        fixture.controller.problem = "编辑器页的问题";
        fixture.controller.publish();
        fixture.settle();
        QCOMPARE(sheet->findChild<QLabel *>("problem")->text(), QStringLiteral("编辑器页的问题"));
        auto *picker = sheet->findChild<QComboBox *>("homePicker");
        QVERIFY(picker && !picker->isHidden());
        // setCurrentIndex does not emit activated, which QComboBox sends only for a user choice.
        // The sheet acts on that signal, so the test emits it by hand after moving the index.
        picker->setCurrentIndex(1);
        Q_EMIT picker->activated(1);
        fixture.settle();
        QCOMPARE(sheet->selectedHome(), QStringLiteral("/b/.dsh"));
        sheet->findChild<QCheckBox *>("mobileApprovals")->setChecked(true);
        sheet->findChild<QPushButton *>("copyCommand")->click();
        // The prepared command carries the picked home and the approvals flag set by the switch
        // just before.
        QTRY_VERIFY(fixture.controller.calls.contains("prepareDeepSeekACPCommand /b/.dsh approvals"));
        sheet->secondaryButton()->click(); // 返回
        fixture.settle();
        QCOMPARE(fixture.row->sheetState().page, Page::more);
        QVERIFY(!fixture.controller.problem);

        // A picked directory removed from the list falls back to the first.
        fixture.controller.config.deepseekHomes = {"/a/.dsh"};
        // Once /b/.dsh leaves the config, the picked home falls back to the first remaining one,
        // as the selectedDeepSeekHome cases in rules() show.
        fixture.controller.publish();
        fixture.settle();
        QCOMPARE(sheet->selectedHome(), QStringLiteral("/a/.dsh"));
    }

    // Tab stops in the sheet only on what shows its focus: the scroll area around its page takes
    // no focus of its own.
    void sheetTabStopsAreVisibleControls()
    {
        RowFixture fixture;
        fixture.build();
        fixture.row->showMoreConnections();
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        fixture.settle();
        // Focus traversal is only real in an exposed, active window, so both are awaited. Then
        // each tab stop must show its focus, and test::invisibleStop gives the reason for any that
        // does not.
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QApplication::setActiveWindow(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        const QList<QWidget *> stops = test::tabStops(sheet);
        QVERIFY(stops.size() >= 3);
        for (const QWidget *stop : stops)
            QVERIFY2(test::invisibleStop(stop).isEmpty(), qPrintable(test::invisibleStop(stop)));
    }

    void advancedPageChoosesAndRemoves()
    {
        // A real temporary directory holding a directory and a symbolic link to it, so that
        // canonicalFilePath can resolve "link" to "real".
        QTemporaryDir directory;
        QVERIFY(QDir(directory.path()).mkdir("real"));
        QVERIFY(QFile::link(directory.filePath("real"), directory.filePath("link")));
        RowFixture fixture;
        fixture.controller.config.deepseekHomes = {"/a/.dsh", "/b/.dsh"};
        fixture.build();
        fixture.row->showMoreConnections();
        fixture.row->sheetState().setPage(Page::advanced);
        fixture.settle();
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        // No dsh binary is configured, so the path label shows automatic lookup and the button for
        // going back to automatic is hidden.
        QCOMPARE(sheet->findChild<QLabel *>("binaryPath")->text(), QStringLiteral("自动查找 dsh"));
        QVERIFY(sheet->findChild<QPushButton *>("automaticBinary")->isHidden());
        // removeHome acts on the selected home, which is the first one when nothing was picked.
        sheet->findChild<QPushButton *>("removeHome")->click();
        QCOMPARE(fixture.controller.calls.last(), QStringLiteral("removeDeepSeekHome /a/.dsh"));

        // Cancelling the panel changes nothing; a symbolic link is selected as its resolved path.
        buttonTitled(sheet, QStringLiteral("添加目录…"))->click();
        // answer is still unset, so the chooser returns nullopt. The prompt is checked, and the
        // last controller call is still the earlier remove.
        QCOMPARE(fixture.chooser.asked.last().prompt, QStringLiteral("允许手机连接"));
        QCOMPARE(fixture.controller.calls.last(), QStringLiteral("removeDeepSeekHome /a/.dsh"));
        fixture.chooser.answer = directory.filePath("link");
        buttonTitled(sheet, QStringLiteral("添加目录…"))->click();
        // The link path is sent as chosen. Once the config lists the resolved path, the picker
        // must select it, so the sheet has to match the chosen link to its canonical form.
        QCOMPARE(fixture.controller.calls.last(), "addDeepSeekHome " + directory.filePath("link"));
        const QString real = QFileInfo(directory.filePath("real")).canonicalFilePath();
        fixture.controller.config.deepseekHomes = {"/a/.dsh", "/b/.dsh", real};
        fixture.controller.publish();
        fixture.settle();
        QCOMPARE(sheet->selectedHome(), real);

        fixture.chooser.answer = "/usr/local/bin/dsh";
        buttonTitled(sheet, QStringLiteral("选择路径…"))->click();
        // Choosing the binary asks the chooser for a file, not a directory. The chosen path goes
        // straight to the controller.
        QCOMPARE(fixture.chooser.asked.last().kind, ui::FileChoice::Kind::file);
        QCOMPARE(fixture.controller.calls.last(), QStringLiteral("setDeepSeekBinary /usr/local/bin/dsh"));

        // The switch shows the saved value: a failed save shows the old one again.
        auto *history = sheet->findChild<QCheckBox *>("history");
        // history starts off. A click sends "history on", but the published config still says off,
        // so the switch must go back to showing off.
        QVERIFY(!history->isChecked());
        history->click();
        QCOMPARE(fixture.controller.calls.last(), QStringLiteral("history on"));
        fixture.controller.publish();
        fixture.settle();
        QVERIFY(!history->isChecked());
    }

    // As on the other cards, the row's spare height goes around its summary, not into it.
    void summaryKeepsItsSpacingInATallRow()
    {
        RowFixture fixture;
        fixture.build();
        // Makes the row taller than its content so the layout has spare height to place.
        fixture.row->resize(520, 120);
        // Sending the posted LayoutRequest events applies the pending layouts now, so the geometry
        // checked below is final.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QLabel *name = nullptr;
        for (QLabel *label : fixture.row->findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("DeepSeek"))
                name = label;
        }
        QVERIFY(name);
        auto *description = fixture.row->findChild<AgentSetupDescription *>();
        // Name and description keep exactly their size-hint heights. The gap from the bottom of
        // the name to the top of the description is 5 pixels.
        QCOMPARE(name->height(), name->sizeHint().height());
        QCOMPARE(description->height(), description->sizeHint().height());
        QCOMPARE(description->mapTo(fixture.row, QPoint()).y() -
                     name->mapTo(fixture.row, QPoint(0, name->height())).y(),
                 5);
    }

    // The desktop page is 316 high; its feedback line shows the plug-in problem but never a notice.
    void desktopPageHeightAndFeedback()
    {
        RowFixture fixture;
        fixture.build();
        fixture.controller.preparation.desktopGuidance = DeepSeekDesktopGuidance{"/h/.dsh", false};
        fixture.navigation.setDeepSeekGuidanceRequested(true);
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        QVERIFY(sheet);
        fixture.settle();
        // The current height and the maximum height are both 316, so the desktop page cannot be
        // stretched.
        QCOMPARE(sheet->height(), 316);
        QCOMPARE(sheet->maximumHeight(), 316);
        auto *notice = sheet->findChild<QLabel *>("notice");
        auto *problem = sheet->findChild<QLabel *>("problem");
        // A notice alone shows nothing on the desktop page. Both labels stay hidden.
        fixture.controller.notice = "已复制启动命令。";
        fixture.controller.publish();
        fixture.settle();
        QVERIFY(!notice->isVisibleTo(sheet));
        QVERIFY(!problem->isVisibleTo(sheet));
        // A problem then shows on the problem label, and the notice stays hidden.
        fixture.controller.problem = "无法读取插件。";
        fixture.controller.publish();
        fixture.settle();
        QVERIFY(problem->isVisibleTo(sheet));
        QCOMPARE(problem->text(), QStringLiteral("无法读取插件。"));
        QVERIFY(!notice->isVisibleTo(sheet));

        // Another page of the same sheet shows the notice.
        fixture.controller.problem.reset();
        fixture.row->sheetState().setPage(Page::advanced);
        fixture.settle();
        // The notice label is looked up again here instead of using notice, because the page
        // switch may have replaced it.
        QVERIFY(sheet->findChild<QLabel *>("notice")->isVisibleTo(sheet));
    }

    // "准备连接" prepares the runtime and the directory chosen when it is pressed.
    void prepareSendsTheChosenRuntime_data()
    {
        // Each row pairs a runtime with the hint text the sdk page must show once that runtime is
        // chosen.
        QTest::addColumn<int>("runtime");
        QTest::addColumn<QString>("hint");
        QTest::newRow("SDK") << int(DeepSeekProfile::sdk)
                             << QStringLiteral("与 SDK 初始化时指定的目录保持一致。");
        QTest::newRow("SDK Minimal") << int(DeepSeekProfile::sdkMinimal)
                                     << QStringLiteral("请选择 SDK Minimal 程序实际使用的独立目录。");
    }
    void prepareSendsTheChosenRuntime()
    {
        QFETCH(int, runtime);
        const DeepSeekProfile profile = DeepSeekProfile(runtime);
        RowFixture fixture;
        fixture.controller.config.deepseekHomes = {"/a/.dsh", "/b/.dsh"};
        fixture.build();
        fixture.row->showMoreConnections();
        fixture.row->sheetState().setPage(Page::sdk);
        fixture.settle();
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        // The other runtime first, then the one wanted: the last choice counts.
        const DeepSeekProfile other =
            profile == DeepSeekProfile::sdk ? DeepSeekProfile::sdkMinimal : DeepSeekProfile::sdk;
        sheet->findChild<QPushButton *>("runtime:" + toString(other))->click();
        sheet->findChild<QPushButton *>("runtime:" + toString(profile))->click();
        auto *picker = sheet->findChild<QComboBox *>("homePicker");
        picker->setCurrentIndex(1);
        // Picks the second home, /b/.dsh, emitting activated by hand as the user would.
        Q_EMIT picker->activated(1);
        fixture.settle();
        QTEST(sheet->findChild<QLabel *>("sdkHint")->text(), "hint");
        sheet->primaryButton()->click();
        // The expected call is "changeDeepSeekPlugin", the runtime name from toString and the home
        // picked at the time of the press, separated by spaces.
        QTRY_COMPARE(fixture.controller.calls.last(),
                     "changeDeepSeekPlugin " + toString(profile) + " /b/.dsh");
    }

    // The runtime segments are one choice to assistive technologies, and their action chooses
    // through the sheet: "准备连接" then prepares the runtime so chosen.
    void runtimeChosenByItsAccessibleAction_data()
    {
        // Both the press and the toggle accessible actions must choose a segment.
        QTest::addColumn<QString>("action");
        QTest::newRow("press") << QAccessibleActionInterface::pressAction();
        QTest::newRow("toggle") << QAccessibleActionInterface::toggleAction();
    }
    void runtimeChosenByItsAccessibleAction()
    {
        QFETCH(QString, action);
        RowFixture fixture;
        fixture.controller.config.deepseekHomes = {"/a/.dsh"};
        fixture.build();
        fixture.row->showMoreConnections();
        fixture.row->sheetState().setPage(Page::sdk);
        fixture.settle();
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        auto *sdk = sheet->findChild<QPushButton *>("runtime:" + toString(DeepSeekProfile::sdk));
        auto *minimal = sheet->findChild<QPushButton *>("runtime:" + toString(DeepSeekProfile::sdkMinimal));
        QVERIFY(sdk && minimal);
        // The sdkMinimal segment starts unchosen. It is then chosen only through its accessible
        // action, with no mouse click.
        QAccessibleInterface *choice = QAccessible::queryAccessibleInterface(minimal);
        QVERIFY(!choice->state().checked);
        choice->actionInterface()->doAction(action);
        fixture.settle();
        sheet->primaryButton()->click();
        // After the action and a press of prepare, sdkMinimal is the runtime sent, only one
        // segment is checked, and the interface reports RadioButton and checked.
        QTRY_COMPARE(fixture.controller.calls.last(),
                     "changeDeepSeekPlugin " + toString(DeepSeekProfile::sdkMinimal) + " /a/.dsh");
        QVERIFY(minimal->isChecked());
        QVERIFY(!sdk->isChecked());
        QVERIFY(choice->state().checked);
        QCOMPARE(choice->role(), QAccessible::RadioButton);
    }

    // The chosen runtime shows: inside the segment, away from its edge, the same segment looks
    // different chosen and not chosen, in both appearances.
    void chosenRuntimeShows_data()
    {
        // The check runs once with the light palette and once with the dark one.
        QTest::addColumn<int>("appearance");
        QTest::newRow("light") << int(ui::Appearance::light);
        QTest::newRow("dark") << int(ui::Appearance::dark);
    }
    void chosenRuntimeShows()
    {
        QFETCH(int, appearance);
        RowFixture fixture;
        fixture.build();
        fixture.row->showMoreConnections();
        fixture.row->sheetState().setPage(Page::sdk);
        fixture.settle();
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        sheet->setPalette(ui::standardPalette(ui::Appearance(appearance)));
        fixture.settle();
        auto *sdk = sheet->findChild<QPushButton *>("runtime:" + toString(DeepSeekProfile::sdk));
        auto *minimal = sheet->findChild<QPushButton *>("runtime:" + toString(DeepSeekProfile::sdkMinimal));
        QVERIFY(sdk->isChecked());
        // sdk starts chosen and is grabbed. After sdkMinimal is chosen it is grabbed again at the
        // same size.
        const QImage chosen = sdk->grab().toImage();
        minimal->click();
        fixture.settle();
        QVERIFY(!sdk->isChecked());
        QVERIFY(minimal->isChecked());
        // The 3-pixel inset on each side skips the border. More than half of the inner pixels must
        // differ, so the chosen look fills the segment rather than only its edge. For a 60×24
        // segment, the inner area is 54×18 = 972 pixels, so more than 486 must change.
        const QRect inside = QRect(QPoint(0, 0), chosen.size()).adjusted(3, 3, -3, -3);
        const QImage unchosen = sdk->grab().toImage();
        const int differing = test::differingPixels(chosen.copy(inside), unchosen.copy(inside));
        QVERIFY2(differing > inside.width() * inside.height() / 2,
                 qPrintable(QStringLiteral("%1 of %2 pixels differ")
                                .arg(differing)
                                .arg(inside.width() * inside.height())));
    }

    // Two data directories that differ only at their end read differently in the pop-up picker: a
    // long path loses its middle, and the whole path is the tool tip of the picker and its items.
    void homePickerElidesInTheMiddle()
    {
        // The first two homes share a long stem and differ only near their end. The third contains
        // angle-bracket markup.
        const QString stem = "/srv/shared/teams/platform/agents/deepseek-harness/data/homes/";
        const QStringList homes{stem + "alpha/.dsh", stem + "omega/.dsh", "/srv/<b>x</b>/.dsh"};
        RowFixture fixture;
        fixture.controller.config.deepseekHomes = homes;
        fixture.build();
        fixture.row->showMoreConnections();
        fixture.row->sheetState().setPage(Page::sdk);
        fixture.settle();
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto *picker = sheet->findChild<QComboBox *>("homePicker");
        QVERIFY(picker->isVisibleTo(sheet));
        // Precondition: the first path is wider than the picker, so elision really takes place.
        QVERIFY(picker->fontMetrics().horizontalAdvance(homes[0]) > picker->width());
        QCOMPARE(picker->toolTip(), homes[0]);
        const QImage first = picker->grab().toImage();

        picker->setCurrentIndex(1);
        Q_EMIT picker->activated(1);
        fixture.settle();
        QCOMPARE(picker->toolTip(), homes[1]);
        // A pixel difference between the two grabs shows that the end where the paths differ stays
        // visible.
        QVERIFY2(test::differingPixels(first, picker->grab().toImage()) > 0,
                 "the two directories read the same");
        // The popup list elides in the middle too, and each item carries its full path as its tool
        // tip.
        QCOMPARE(picker->view()->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(picker->itemData(0, Qt::ToolTipRole).toString(), homes[0]);
        QCOMPARE(picker->itemData(1, Qt::ToolTipRole).toString(), homes[1]);
        // A path that looks like markup reads as written in its item's tool tip.
        QCOMPARE(test::shownToolTip(picker->itemData(2, Qt::ToolTipRole).toString(), picker), homes[2]);
    }

    // The sheet's switches, pop-up and segments show one whole ring on keyboard focus, at least
    // 3:1 against the sheet.
    void focusRings_data()
    {
        // Each row names a page and the objectName of a control on it that must show a focus ring.
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("control");
        QTest::newRow("approvals switch") << int(Page::editor) << "mobileApprovals";
        QTest::newRow("directory pop-up") << int(Page::editor) << "homePicker";
        QTest::newRow("chosen segment") << int(Page::sdk) << "runtime:" + toString(DeepSeekProfile::sdk);
        QTest::newRow("other segment")
            << int(Page::sdk) << "runtime:" + toString(DeepSeekProfile::sdkMinimal);
        QTest::newRow("history switch") << int(Page::advanced) << "history";
    }
    void focusRings()
    {
        QFETCH(int, page);
        QFETCH(QString, control);
        RowFixture fixture;
        fixture.controller.config.deepseekHomes = {"/a/.dsh", "/b/.dsh"};
        fixture.build();
        fixture.row->showMoreConnections();
        fixture.row->sheetState().setPage(Page(page));
        fixture.settle();
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        sheet->setPalette(ui::standardPalette(ui::Appearance::light));
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto *widget = sheet->findChild<QWidget *>(control);
        QVERIFY2(widget, qPrintable(control));
        // The control loses focus, then gets it back with a Tab reason so that it sees a keyboard
        // focus change. The light palette and the active window give a fixed background for the
        // contrast measure.
        widget->clearFocus();
        widget->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(widget->hasFocus());
        const double ring = test::ringContrast(widget);
        // The ring must reach at least 3:1 contrast. The failure message gives the measured ratio.
        QVERIFY2(ring >= 3.0, qPrintable(QStringLiteral("ring contrast %1").arg(ring)));
    }

    // Every text of the sheet's pages keeps its size under a platform font of another size; the
    // editor page's switch label is the body size.
    void textSizesIgnoreThePlatformFont_data()
    {
        // homes keeps one or two homes through mid(0, homes). The one-directory sdk row covers the
        // layout of that page with a single home.
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("homes");
        QTest::newRow("more") << int(Page::more) << 2;
        QTest::newRow("editor") << int(Page::editor) << 2;
        QTest::newRow("sdk") << int(Page::sdk) << 2;
        QTest::newRow("sdk, one directory") << int(Page::sdk) << 1;
        QTest::newRow("advanced") << int(Page::advanced) << 2;
    }
    void textSizesIgnoreThePlatformFont()
    {
        QFETCH(int, page);
        QFETCH(int, homes);
        // PlatformFont lasts for the whole test, so the sheet is built while the platform font has
        // its other size. No text may end up at that size, and the joined list of offending texts
        // must be empty.
        const test::PlatformFont platform;
        RowFixture fixture;
        fixture.controller.config.deepseekHomes = QStringList{"/a/.dsh", "/b/.dsh"}.mid(0, homes);
        fixture.build();
        fixture.row->showMoreConnections();
        fixture.row->sheetState().setPage(Page(page));
        fixture.settle();
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        QCOMPARE(test::textsInThePlatformSize(sheet).join(" | "), QString());
        if (Page(page) == Page::editor) {
            QWidget *approvals = test::widgetShowing(sheet, QStringLiteral("允许手机处理编辑器转发的审批"));
            QVERIFY(approvals);
            // The approvals switch label on the editor page is 13 pixels, the body size.
            QCOMPARE(QFontInfo(approvals->font()).pixelSize(), 13);
        }
    }

    // With two directories and a chosen dsh, the settings page's rows fit the sheet: nothing is cut
    // at the right edge, the switch included.
    void advancedPageFitsTheSheet()
    {
        RowFixture fixture;
        // Two homes, one under the user's home directory, and a configured dsh path, so every row
        // of the settings page has content.
        fixture.controller.config.deepseekHomes = {QDir::homePath() + "/.dsh", "/srv/team/.dsh"};
        fixture.controller.config.deepseekBin = "/usr/local/bin/dsh";
        fixture.build();
        fixture.row->showMoreConnections();
        fixture.row->sheetState().setPage(Page::advanced);
        fixture.settle();
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto *scroll = sheet->findChild<QScrollArea *>();
        QWidget *viewport = scroll->viewport();
        // The content's minimum width must fit within the viewport. The message gives both widths
        // when it does not.
        QVERIFY2(scroll->widget()->minimumSizeHint().width() <= viewport->width(),
                 qPrintable(QStringLiteral("%1 needed, %2 there")
                                .arg(scroll->widget()->minimumSizeHint().width())
                                .arg(viewport->width())));
        QList<QWidget *> controls;
        for (QPushButton *button : scroll->widget()->findChildren<QPushButton *>())
            controls.append(button);
        controls.append(sheet->findChild<QCheckBox *>("history"));
        controls.append(sheet->findChild<QComboBox *>("homePicker"));
        for (QWidget *control : std::as_const(controls)) {
            if (!control->isVisibleTo(sheet))
                continue;
            // The right edge of each visible button, of the history switch and of the picker must
            // be at or left of the viewport's right edge. The message names the control and its
            // text.
            const int right = control->mapTo(viewport, QPoint(control->width(), 0)).x();
            QVERIFY2(right <= viewport->width(),
                     qPrintable(control->objectName() + " " + control->property("text").toString()));
        }
    }

    void rules()
    {
        // With no pick, or with a pick that is no longer listed, the first home is selected. A
        // listed pick is kept.
        QCOMPARE(selectedDeepSeekHome(std::nullopt, {"/a", "/b"}), QStringLiteral("/a"));
        QCOMPARE(selectedDeepSeekHome(QString("/b"), {"/a", "/b"}), QStringLiteral("/b"));
        QCOMPARE(selectedDeepSeekHome(QString("/gone"), {"/a", "/b"}), QStringLiteral("/a"));
        // No directory note when the two paths are equal or when the first is absent.
        QVERIFY(!deepSeekDirectoryNote(QString("/h/.dsh"), "/h/.dsh"));
        QVERIFY(!deepSeekDirectoryNote(std::nullopt, "/h/.dsh"));
        // The home prefix becomes ~ only on a whole path component, so /home/user2 is not treated
        // as being under /home/u.
        QCOMPARE(abbreviateHome("/home/u/.dsh", "/home/u"), QStringLiteral("~/.dsh"));
        QCOMPARE(abbreviateHome("/home/user2/.dsh", "/home/u"), QStringLiteral("/home/user2/.dsh"));
        QCOMPARE(deepSeekSdkHint(DeepSeekProfile::sdkMinimal),
                 QStringLiteral("请选择 SDK Minimal 程序实际使用的独立目录。"));
        QCOMPARE(deepSeekSheetHeight(Page::editor), 430);

        // The editor counts as connected only with an acp profile whose state is exactly "ready":
        // "Ready" does not count. That profile may come after others, and a missing status counts
        // as not connected.
        AgentStatus status;
        status.id = "deepseek";
        QVERIFY(!isDeepSeekEditorConnected(status));
        status.profiles = QList<DeepSeekProfileStatus>{{"acp", "Ready", {}, {}, {}, {}, {}}};
        QVERIFY(!isDeepSeekEditorConnected(status));
        status.profiles = QList<DeepSeekProfileStatus>{{"web", "ready", {}, {}, {}, {}, {}},
                                                       {"acp", "ready", {}, {}, {}, {}, {}}};
        QVERIFY(isDeepSeekEditorConnected(status));
        QVERIFY(!isDeepSeekEditorConnected(std::nullopt));
    }

    void screenshots()
    {
        // Two homes, a notice, and connection rows in the ready and missing states, so the row and
        // its sheet show their richer layouts.
        RowFixture fixture;
        fixture.controller.config.deepseekHomes = {QDir::homePath() + "/.dsh", "/srv/team/.dsh"};
        fixture.controller.notice = "已准备 SDK 连接。";
        fixture.launcher.agentList = {
            deepseek({kDesktop, kTerminal}, {{"桌面版", AgentConnectionEntry::State::ready, {}},
                                             {"命令行", AgentConnectionEntry::State::missing, {}}})};
        fixture.build();
        // As on the agents page: the width of the workspace's page column at the window's size.
        fixture.row->setGeometry(0, 0, 750 - 172 - 1 - 2 * 28, fixture.row->sizeHint().height());
        QVERIFY(!ui::saveScreenshots(fixture.row, "deepseek-row").isEmpty());
        fixture.controller.preparation.desktopGuidance = DeepSeekDesktopGuidance{"/srv/team/.dsh", false};
        fixture.navigation.setDeepSeekGuidanceRequested(true);
        // One sheet is opened by guidance, then each page is shown in it in turn and saved under
        // its own name.
        DeepSeekConnectionSheet *sheet = fixture.row->sheet();
        const QList<std::pair<Page, QString>> pages{{Page::desktop, "desktop"},
                                                    {Page::more, "more"},
                                                    {Page::editor, "editor"},
                                                    {Page::sdk, "sdk"},
                                                    {Page::advanced, "advanced"}};
        for (const auto &[page, name] : pages) {
            fixture.row->sheetState().setPage(page);
            fixture.settle();
            QVERIFY(!ui::saveScreenshots(sheet, "deepseek-sheet-" + name).isEmpty());
        }
    }
};

// QTEST_MAIN provides main() with a QApplication, which the widget tests need. The moc include
// supplies the meta-object code for the Q_OBJECT class defined in this file.
QTEST_MAIN(DeepSeekRowTest)
#include "tst_deepseek_row.moc"
