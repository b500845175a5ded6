#include "FakeAgentsPageSource.h"
#include "app/shell/types/InstallationLinks.h"
#include "app/window/core/AgentPageRules.h"
#include "app/window/core/AgentSetupDispatcher.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/views/AgentCards.h"
#include "app/window/views/AgentSheets.h"
#include "app/window/views/AgentsPage.h"
#include "ui/Colors.h"
#include "ui/Controls.h"
#include "ui/IconTile.h"
#include "ui/Screenshots.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidgetAction>

using namespace veltrano;
using Action = AgentSetupPresentation::Action;
using State = AgentSetupPresentation::State;
using Entry = AgentConnectionEntry;

Q_DECLARE_METATYPE(veltrano::DesktopAgent)

namespace {

DesktopAgent agent(const QString &id, const QString &name, State state, std::optional<Action> action = {},
                   QList<AgentLaunchTarget> targets = {}, QList<Entry> connections = {}, bool working = false)
{
    DesktopAgent result;
    result.id = id;
    result.name = name;
    result.symbol = id == "codex" ? "chevron.left.forwardslash.chevron.right" : "terminal";
    result.targets = std::move(targets);
    result.presentation =
        AgentSetupPresentation(state, name + " 的说明", std::move(action), std::nullopt, working);
    result.connections = std::move(connections);
    return result;
}

DesktopAgent codex(State state = State::ready, std::optional<Action> action = {})
{
    return agent("codex", "Codex", state, action, {{"codex.desktop", "打开 Codex", "桌面版", true}});
}
DesktopAgent claude(State state = State::ready, std::optional<Action> action = {})
{
    return agent("claude", "Claude Code", state, action,
                 {{"claude.terminal", "打开 Claude Code", "终端版", true}});
}
DesktopAgent deepseek(State state = State::ready, std::optional<Action> action = {})
{
    return agent("deepseek", "DeepSeek", state, action);
}

Action actionNamed(const QString &name)
{
    using Kind = Action::Kind;
    if (name == "install")
        return Action::install(Agent::claude);
    if (name == "installOptional")
        return Action::installOptional(AutomaticAgent::workbuddy);
    if (name == "connectionHelp listed")
        return Action::connectionHelp(AutomaticAgent::antigravity);
    if (name == "connectionHelp unlisted")
        return Action::connectionHelp(AutomaticAgent::workbuddy);
    if (name == "restartCodex retry")
        return Action::restartCodex(true);
    const QHash<QString, Kind> kinds{{"signInCodex", Kind::signInCodex},
                                     {"enableCodex", Kind::enableCodex},
                                     {"retryCodexPreparation", Kind::retryCodexPreparation},
                                     {"allowCodex", Kind::allowCodex},
                                     {"signInClaude", Kind::signInClaude},
                                     {"configureClaude", Kind::configureClaude},
                                     {"configureDeepSeek", Kind::configureDeepSeek},
                                     {"enableDeepSeek", Kind::enableDeepSeek},
                                     {"retryDeepSeekPreparation", Kind::retryDeepSeekPreparation}};
    return Action(kinds.value(name));
}

// "title" plus " (off)" when disabled and " (red)" when destructive.
QStringList describe(const QList<AgentMenuItem> &items)
{
    QStringList result;
    for (const AgentMenuItem &item : items)
        result.append(item.title + (item.enabled ? "" : " (off)") + (item.destructive ? " (red)" : ""));
    return result;
}

class PlainRow final : public AgentRowView {
public:
    explicit PlainRow(const DesktopAgent &agent) { setAgent(agent); }
    void setAgent(const DesktopAgent &agent) override { shown = agent; }
    DesktopAgent shown;
};

struct PageFixture {
    test::FakeAgentsPageSource source;
    AgentWindowState window;
    MainWindowNavigation navigation;
    AgentSetupDispatcher dispatcher{source, window, navigation};
    std::unique_ptr<AgentsPage> page;

    void build()
    {
        page = std::make_unique<AgentsPage>(
            source, window, navigation, dispatcher,
            [](const DesktopAgent &agent, AgentSetupButton::Perform) { return new PlainRow(agent); });
        page->resize(640, 480);
    }
};

} // namespace

class AgentsPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dispatcher_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("guideOpen");
        QTest::addColumn<bool>("openSucceeds");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("detailAgent");
        QTest::addColumn<QString>("optionalInstall");
        QTest::addColumn<bool>("guideAfter");
        QTest::addColumn<bool>("deepSeekAfterGuide");
        QTest::addColumn<bool>("guidanceRequested");
        QTest::addColumn<bool>("installGuideOpened");

        const QString claudeGuide = installationURL(Agent::claude).toString();
        QTest::newRow("install opened")
            << "install" << false << true << QStringList{"openURL " + claudeGuide} << ""
            << "" << false << false << false << true;
        QTest::newRow("install failed")
            << "install" << false << false << QStringList{"openURL " + claudeGuide} << ""
            << "" << false << false << false << false;
        QTest::newRow("installOptional") << "installOptional" << false << true << QStringList{} << ""
                                         << "workbuddy" << false << false << false << false;
        QTest::newRow("connectionHelp listed")
            << "connectionHelp listed" << false << true << QStringList{} << "antigravity"
            << "" << false << false << false << false;
        QTest::newRow("connectionHelp unlisted")
            << "connectionHelp unlisted" << false << true << QStringList{} << ""
            << "" << false << false << false << false;
        QTest::newRow("restartCodex")
            << "restartCodex retry" << false << true << QStringList{"restartCodexDesktop"} << ""
            << "" << false << false << false << false;
        QTest::newRow("signInCodex") << "signInCodex" << false << true << QStringList{"signIn codex"} << ""
                                     << "" << false << false << false << false;
        QTest::newRow("enableCodex") << "enableCodex" << false << true << QStringList{"enableCodexHandoff"}
                                     << ""
                                     << "" << false << false << false << false;
        QTest::newRow("retryCodexPreparation")
            << "retryCodexPreparation" << false << true << QStringList{"enableCodexHandoff"} << ""
            << "" << false << false << false << false;
        QTest::newRow("allowCodex") << "allowCodex" << false << true << QStringList{"openCodexLoginSettings"}
                                    << ""
                                    << "" << false << false << false << false;
        QTest::newRow("signInClaude")
            << "signInClaude" << false << true << QStringList{"configureClaude"} << ""
            << "" << false << false << false << false;
        QTest::newRow("configureClaude")
            << "configureClaude" << false << true << QStringList{"configureClaude"} << ""
            << "" << false << false << false << false;
        QTest::newRow("configureDeepSeek on the page")
            << "configureDeepSeek" << false << true << QStringList{} << ""
            << "" << false << false << true << false;
        QTest::newRow("configureDeepSeek in the guide")
            << "configureDeepSeek" << true << true << QStringList{} << ""
            << "" << false << true << false << false;
        QTest::newRow("enableDeepSeek")
            << "enableDeepSeek" << false << true << QStringList{"setDeepSeekEnabled true"} << ""
            << "" << false << false << false << false;
        QTest::newRow("retryDeepSeekPreparation")
            << "retryDeepSeekPreparation" << true << true << QStringList{"retryDeepSeekPreparation"} << ""
            << "" << true << false << false << false;
    }
    void dispatcher()
    {
        QFETCH(QString, action);
        QFETCH(bool, guideOpen);
        QFETCH(bool, openSucceeds);
        test::FakeAgentsPageSource source;
        source.openSucceeds = openSucceeds;
        source.agentList = {codex(), agent("antigravity", "Antigravity", State::failed)};
        AgentWindowState window;
        MainWindowNavigation navigation;
        if (guideOpen)
            window.setStartupAgentGuide(AgentSetupGuide::configure);
        AgentSetupDispatcher(source, window, navigation).perform(actionNamed(action));

        QTEST(source.calls, "calls");
        QTEST(window.detailAgent() ? window.detailAgent()->id : QString(), "detailAgent");
        QTEST(window.optionalInstallAgent() ? toString(*window.optionalInstallAgent()) : QString(),
              "optionalInstall");
        QTEST(window.startupAgentGuide().has_value(), "guideAfter");
        QTEST(window.openDeepSeekAfterGuide(), "deepSeekAfterGuide");
        QTEST(navigation.deepSeekGuidanceRequested(), "guidanceRequested");
        QTEST(window.openedAgentInstallGuide(), "installGuideOpened");
    }

    void menu_data()
    {
        QTest::addColumn<DesktopAgent>("shown");
        QTest::addColumn<bool>("launching");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<bool>("localRuntime");
        QTest::addColumn<bool>("loginProblem");
        QTest::addColumn<bool>("loginBusy");
        QTest::addColumn<bool>("hasMenu");
        QTest::addColumn<QStringList>("items");

        QTest::newRow("codex idle") << codex() << false << false << "" << false << false << false << true
                                    << QStringList{"打开 Codex", "设为常用 Agent", "命令路径设置"};
        QTest::newRow("codex preferred, local runtime")
            << codex() << false << false << "codex" << true << false << false << true
            << QStringList{"打开 Codex", "已设为常用 Agent (off)", "停用 Codex 自动接入 (red)",
                           "命令路径设置"};
        QTest::newRow("codex login problem while the agent runs")
            << codex() << false << false << "" << false << true << true << true
            << QStringList{"打开 Codex", "设为常用 Agent", "停用 Codex 自动接入 (off) (red)", "命令路径设置"};
        QTest::newRow("claude during a launch")
            << claude() << true << false << "" << true << false << false << true
            << QStringList{"打开 Claude Code (off)", "设为常用 Agent", "命令路径设置"};
        QTest::newRow("claude during a stop")
            << claude() << false << true << "" << false << false << false << true
            << QStringList{"打开 Claude Code (off)", "设为常用 Agent", "命令路径设置"};
        QTest::newRow("unavailable target")
            << agent("claude", "Claude Code", State::missing, {},
                     {{"claude.terminal", "打开 Claude Code", "终端版", false}})
            << false << false << "" << false << false << false << true
            << QStringList{"打开 Claude Code (off)", "设为常用 Agent", "命令路径设置"};
        QTest::newRow("automatic without rows or targets")
            << agent("workbuddy", "WorkBuddy", State::missing) << false << false << "" << false << false
            << false << false << QStringList{};
        QTest::newRow("automatic with only targets")
            << agent("antigravity", "Antigravity", State::ready, {},
                     {{"antigravity.desktop", "打开 Antigravity", "桌面版", false},
                      {"antigravity.terminal", "打开 Antigravity 终端", "终端版", true}})
            << false << false << "antigravity" << false << false << false << true
            << QStringList{"打开 Antigravity (off)", "打开 Antigravity 终端", "已设为常用 Agent (off)"};
        QTest::newRow("automatic with rows")
            << agent("antigravity", "Antigravity", State::ready, {}, {},
                     {{"桌面版", Entry::State::ready, {}}})
            << false << false << "" << false << false << false << true << QStringList{"连接详情…"};
    }
    void menu()
    {
        QFETCH(DesktopAgent, shown);
        QFETCH(QString, preferred);
        AgentMenuContext context;
        QFETCH(bool, launching);
        QFETCH(bool, stopping);
        QFETCH(bool, localRuntime);
        QFETCH(bool, loginProblem);
        QFETCH(bool, loginBusy);
        context.isLaunching = launching;
        context.isStopping = stopping;
        context.preferredAgentID = preferred.isEmpty() ? std::nullopt : std::optional(preferred);
        context.codexLocalRuntime = localRuntime;
        context.hasCodexLoginProblem = loginProblem;
        context.codexLoginBusy = loginBusy;
        QTEST(hasAgentMenu(shown), "hasMenu");
        QTEST(describe(agentMenuItems(shown, context)), "items");
    }

    // The real menu button shows the same items, the destructive one drawn apart, and acts.
    void cardMenuActs()
    {
        PageFixture fixture;
        fixture.source.agentList = {codex(), claude()};
        fixture.source.localRuntime = true;
        fixture.build();
        auto *card = qobject_cast<AgentCard *>(fixture.page->rows().at(0));
        QVERIFY(card);
        QCOMPARE(card->menuButton()->accessibleName(), QStringLiteral("Codex 更多操作"));
        card->menuButton()->rebuildMenu();
        const QList<QAction *> actions = card->menuButton()->popupMenu()->actions();
        QCOMPARE(actions.size(), 4);
        QVERIFY(qobject_cast<QWidgetAction *>(actions.at(2)));
        actions.at(0)->trigger();
        actions.at(1)->trigger();
        actions.at(2)->trigger();
        actions.at(3)->trigger();
        QCOMPARE(fixture.source.calls,
                 (QStringList{"launch codex.desktop", "setPreferredAgent codex", "disableCodexHandoff"}));
        QCOMPARE(fixture.navigation.page(), WindowPage::settings);
    }

    void pollThatChangedNothingCreatesNothing()
    {
        PageFixture fixture;
        fixture.source.agentList = {codex(), claude(), deepseek()};
        fixture.build();
        QCOMPARE(fixture.page->rowsCreated(), 3);
        const QList<AgentRowView *> before = fixture.page->rows();
        fixture.source.publish();
        fixture.source.publish();
        QCoreApplication::processEvents();
        QCOMPARE(fixture.page->rowsCreated(), 3);
        QCOMPARE(fixture.page->rows(), before);

        // A change of one agent updates its row in place; a reorder moves rows, creates none.
        fixture.source.agentList = {deepseek(), claude(State::failed, Action(Action::Kind::configureClaude)),
                                    codex()};
        fixture.source.publish();
        QCoreApplication::processEvents();
        QCOMPARE(fixture.page->rowsCreated(), 3);
        QCOMPARE(fixture.page->rows(), (QList<AgentRowView *>{before[2], before[1], before[0]}));
        auto *button = before[1]->findChild<AgentSetupButton *>("setupButton");
        QVERIFY(button && !button->isHidden());
        QCOMPARE(button->text(), Action(Action::Kind::configureClaude).title());
        button->click();
        QCOMPARE(fixture.source.calls, QStringList{"configureClaude"});
    }

    void deepSeekRowGetsTheDividerUnlessFirst()
    {
        PageFixture fixture;
        fixture.source.agentList = {codex(), deepseek()};
        fixture.build();
        QVERIFY(dynamic_cast<PlainRow *>(fixture.page->rows().at(1)));
        const auto dividers = [&] {
            QList<bool> shown;
            for (AgentRowView *row : fixture.page->rows())
                shown.append(!row->parentWidget()->findChild<ui::Divider *>()->isHidden());
            return shown;
        };
        QCOMPARE(dividers(), (QList<bool>{false, true}));
        fixture.source.agentList = {deepseek(), codex()};
        fixture.source.publish();
        QCoreApplication::processEvents();
        QCOMPARE(dividers(), (QList<bool>{false, true}));
    }

    void noticePanelOnlyWithANotice()
    {
        PageFixture fixture;
        fixture.source.agentList = {codex()};
        fixture.build();
        auto *notice = fixture.page->findChild<ui::SymbolLabel *>("deviceNotice");
        QVERIFY(notice->parentWidget()->isHidden());
        fixture.source.notice = QStringLiteral("这台电脑尚未连接。");
        fixture.source.publish();
        QCoreApplication::processEvents();
        QVERIFY(!notice->parentWidget()->isHidden());
        QCOMPARE(notice->text(), QStringLiteral("这台电脑尚未连接。"));
        for (QPushButton *button : fixture.page->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("查看设备"))
                button->click();
        }
        QCOMPARE(fixture.navigation.page(), WindowPage::connection);
    }

    void guideAvailability_data()
    {
        QTest::addColumn<int>("blocker");
        QTest::addColumn<bool>("offered");
        QTest::newRow("nothing blocks") << -1 << true;
        for (int blocker = 0; blocker < 7; ++blocker)
            QTest::newRow(qPrintable(QString("blocker %1").arg(blocker))) << blocker << false;
    }
    void guideAvailability()
    {
        QFETCH(int, blocker);
        StartupGuideConditions conditions;
        conditions.agentStartupOpened = true;
        conditions.canStart = true;
        switch (blocker) {
        case 0: conditions.didEvaluateAgentGuide = true; break;
        case 1: conditions.agentStartupOpened = false; break;
        case 2: conditions.agentStartupChecking = true; break;
        case 3: conditions.canStart = false; break;
        case 4: conditions.updateBlocksInteraction = true; break;
        case 5: conditions.showingUpdates = true; break;
        case 6: conditions.showsWelcome = true; break;
        default: break;
        }
        const QList<DesktopAgent> missing{codex(State::missing, Action::install(Agent::codex)),
                                          claude(State::missing, Action::install(Agent::claude)),
                                          deepseek(State::missing, Action::install(Agent::deepseek))};
        QTEST(availableStartupAgentGuide(conditions, missing).has_value(), "offered");
    }

    void installGuideListsTheBuiltInAgentsUnderTheirLabels()
    {
        const QList<DesktopAgent> agents{codex(State::missing, Action::install(Agent::codex)),
                                         claude(State::missing, Action::install(Agent::claude)),
                                         deepseek(State::missing, Action::install(Agent::deepseek)),
                                         agent("antigravity", "Antigravity", State::missing)};
        const AgentSetupSheetRows rows = agentSetupSheetRows(agents, AgentSetupGuide::install, {});
        QVERIFY(rows.guide == AgentSetupGuide::install);
        QCOMPARE(rows.rows.size(), 3);
        QCOMPARE(agentSetupRowName(rows.rows[2], rows.guide), QStringLiteral("DeepSeek Harness"));
        QCOMPARE(agentSetupRowName(rows.rows[2], AgentSetupGuide::configure), QStringLiteral("DeepSeek"));
    }

    void startedAgentStaysWhileItShowsProgress()
    {
        const Action configure(Action::Kind::configureClaude);
        QList<DesktopAgent> agents{codex(), claude(State::configuration, configure), deepseek()};
        AgentSetupSheetRows rows = agentSetupSheetRows(agents, AgentSetupGuide::configure, {"claude"});
        QCOMPARE(rows.rows.size(), 1);
        agents[1] = agent("claude", "Claude Code", State::checking, {}, {}, {}, true);
        rows = agentSetupSheetRows(agents, AgentSetupGuide::install, {"claude"});
        QVERIFY(rows.guide == AgentSetupGuide::configure); // started: no longer the initial guide
        QCOMPARE(rows.rows.size(), 1);
        QVERIFY(agentSetupSheetRows(agents, AgentSetupGuide::configure, {}).rows.isEmpty());
        agents[1] = claude();
        QVERIFY(agentSetupSheetRows(agents, AgentSetupGuide::configure, {"claude"}).rows.isEmpty());
    }

    // The guide closes itself once when its rows go from some to none, never when it opens empty.
    void guideClosesItselfExactlyOnce()
    {
        test::FakeAgentsPageSource source;
        source.agentList = {codex(), claude(State::configuration, Action(Action::Kind::configureClaude))};
        int dismissed = 0;
        QList<Action> performed;
        AgentSetupSheet sheet(
            source, AgentSetupGuide::configure, [&](const Action &action) { performed.append(action); },
            [&] { ++dismissed; });
        QCOMPARE(sheet.current().rows.size(), 1);
        auto *button = sheet.findChild<AgentSetupButton *>();
        QVERIFY(button);
        button->click();
        QCOMPARE(performed.size(), 1);
        source.agentList = {codex(), claude()};
        source.publish();
        source.publish();
        QTRY_COMPARE(dismissed, 1);
        QCoreApplication::processEvents();
        source.publish();
        QCoreApplication::processEvents();
        QCOMPARE(dismissed, 1);

        AgentSetupSheet empty(
            source, AgentSetupGuide::configure, [](const Action &) {}, [&] { ++dismissed; });
        source.publish();
        QCoreApplication::processEvents();
        QCOMPARE(dismissed, 1);
    }

    // The guide touches only the rows that changed: Claude's focused button stays the same object,
    // keeps its focus and still runs its step, whatever happens to Codex's row.
    void guideKeepsTheRowsThatDidNotChange_data()
    {
        QTest::addColumn<QList<DesktopAgent>>("after");
        QTest::addColumn<QStringList>("rows");
        const DesktopAgent claudeRow = claude(State::configuration, Action(Action::Kind::configureClaude));
        QTest::newRow("Codex's next step changes")
            << QList<DesktopAgent>{codex(State::failed, Action::restartCodex(false)), claudeRow}
            << QStringList{"codex", "claude"};
        QTest::newRow("Codex is done") << QList<DesktopAgent>{codex(), claudeRow} << QStringList{"claude"};
        QTest::newRow("DeepSeek joins first")
            << QList<DesktopAgent>{deepseek(State::configuration, Action(Action::Kind::configureDeepSeek)),
                                   codex(State::configuration, Action(Action::Kind::signInCodex)), claudeRow}
            << QStringList{"deepseek", "codex", "claude"};
    }
    void guideKeepsTheRowsThatDidNotChange()
    {
        QFETCH(QList<DesktopAgent>, after);
        test::FakeAgentsPageSource source;
        source.agentList = {codex(State::configuration, Action(Action::Kind::signInCodex)),
                            claude(State::configuration, Action(Action::Kind::configureClaude))};
        QList<Action> performed;
        AgentSetupSheet sheet(
            source, AgentSetupGuide::configure, [&](const Action &action) { performed.append(action); },
            [] {});
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        const auto buttonOf = [&sheet](const QString &id) -> AgentSetupButton * {
            auto *row = sheet.findChild<QWidget *>("guideRow:" + id);
            return row ? row->findChild<AgentSetupButton *>() : nullptr;
        };
        const QPointer<AgentSetupButton> button = buttonOf("claude");
        QVERIFY(button);
        button->setFocus();
        QVERIFY(button->hasFocus());

        source.agentList = after;
        source.publish();
        QCoreApplication::processEvents();
        QStringList shown;
        for (const DesktopAgent &row : sheet.current().rows) {
            shown.append(row.id);
            QVERIFY(buttonOf(row.id));
            QCOMPARE(buttonOf(row.id)->text(), row.presentation.action->title());
        }
        QTEST(shown, "rows");
        QCOMPARE(sheet.findChildren<AgentSetupButton *>().size(), shown.size());
        QVERIFY(button);
        QCOMPARE(buttonOf("claude"), button.data());
        QVERIFY(button->hasFocus());
        button->click();
        QCOMPARE(performed, QList<Action>{Action(Action::Kind::configureClaude)});
    }

    void presenterOpensAndClosesTheGuideAndReportsItsClosing()
    {
        test::FakeAgentsPageSource source;
        source.agentList = {codex(), claude(State::configuration, Action(Action::Kind::configureClaude))};
        AgentWindowState state;
        QWidget window;
        window.show();
        int closed = 0;
        bool sheetGone = false;
        AgentSheetPresenter presenter(
            source, state, [](const Action &) {}, &window);
        // Whatever the report sets off (the window's state, this presenter again) finds the sheet gone.
        presenter.setGuideClosedHandler([&] {
            ++closed;
            sheetGone = !presenter.guideSheet() && !window.findChild<AgentSetupSheet *>();
        });
        state.setStartupAgentGuide(AgentSetupGuide::configure);
        QVERIFY(presenter.guideSheet());
        QVERIFY(presenter.guideSheet()->isVisible());
        QTest::keyClick(presenter.guideSheet(), Qt::Key_Escape);
        QVERIFY(!state.startupAgentGuide());
        QTRY_COMPARE(closed, 1);
        QVERIFY(sheetGone);
        QVERIFY(!presenter.guideSheet());

        state.setDetailAgent(codex());
        QVERIFY(presenter.connectionSheet());
        state.setDetailAgent(std::nullopt);
        QTRY_VERIFY(!presenter.connectionSheet());
    }

    // Connection rows are kept by their label and updated in place: a row whose entry is still
    // listed stays the same widget whatever happens to the others.
    void connectionRowsAreKeptByLabel_data()
    {
        QTest::addColumn<QList<Entry>>("after");
        QTest::addColumn<int>("help");
        QTest::newRow("the failing entry recovers")
            << QList<Entry>{{"桌面版", Entry::State::ready, {}}, {"终端版", Entry::State::ready, {}}} << 0;
        QTest::newRow("the ready entry fails")
            << QList<Entry>{{"桌面版", Entry::State::error, QStringLiteral("连接失败")},
                            {"终端版", Entry::State::error, QStringLiteral("没有响应")}}
            << 2;
        QTest::newRow("the failing entry goes") << QList<Entry>{{"终端版", Entry::State::ready, {}}} << 0;
        QTest::newRow("an entry joins first")
            << QList<Entry>{{"插件", Entry::State::waiting, {}},
                            {"桌面版", Entry::State::error, QStringLiteral("连接失败")},
                            {"终端版", Entry::State::ready, {}}}
            << 1;
    }
    void connectionRowsAreKeptByLabel()
    {
        QFETCH(QList<Entry>, after);
        const QList<Entry> before{{"桌面版", Entry::State::error, QStringLiteral("连接失败")},
                                  {"终端版", Entry::State::ready, {}}};
        AgentConnectionRows rows;
        rows.setEntries(before, AutomaticAgent::antigravity);
        rows.show();
        const auto rowOf = [&rows](const QString &label) -> QWidget * {
            for (QWidget *row : rows.findChildren<QWidget *>("connectionRow")) {
                if (row->findChild<QLabel *>()->text() == label)
                    return row;
            }
            return nullptr;
        };
        QHash<QString, QPointer<QWidget>> shown;
        for (const Entry &entry : before)
            shown.insert(entry.id, rowOf(entry.id));

        rows.setEntries(after, AutomaticAgent::antigravity);
        QCOMPARE(rows.findChildren<QWidget *>("connectionRow").size(), after.size());
        for (const Entry &entry : after) {
            QWidget *row = rowOf(entry.id);
            QVERIFY(row);
            if (shown.contains(entry.id))
                QCOMPARE(row, shown.value(entry.id).data());
            QVERIFY(row->findChildren<QLabel *>().at(1)->text() == label(entry.state));
        }
        int help = 0;
        for (QLabel *instructions : rows.findChildren<QLabel *>("connectionInstructions"))
            help += instructions->isHidden() ? 0 : 1;
        QTEST(help, "help");
    }

    void connectionSheetOfAFailingAutomaticAgent()
    {
        test::FakeAgentsPageSource source;
        const DesktopAgent antigravity = agent("antigravity", "Antigravity", State::failed, {}, {},
                                               {{"桌面版", Entry::State::error, QStringLiteral("连接失败")},
                                                {"终端版", Entry::State::ready, {}}});
        source.agentList = {antigravity};
        int dismissed = 0;
        AgentConnectionSheet sheet(source, antigravity, [&] { ++dismissed; });
        sheet.show();
        QCOMPARE(sheet.findChildren<QLabel *>().first()->text(), QStringLiteral("Antigravity 连接方法"));
        const QList<QLabel *> help = sheet.findChildren<QLabel *>("connectionInstructions");
        QCOMPARE(help.size(), 1);
        QCOMPARE(help.first()->text(),
                 connectionInstructions(AutomaticAgent::antigravity, antigravity.connections[0]));
        QTest::keyClick(&sheet, Qt::Key_Return);
        QCOMPARE(dismissed, 1);

        // No rows: the device notice shows; the built-in agent's sheet is titled with details.
        source.notice = QStringLiteral("手机连接已暂停。");
        AgentConnectionSheet plain(source, codex(), [] {});
        QCOMPARE(plain.findChildren<QLabel *>().first()->text(), QStringLiteral("Codex 连接详情"));
        QVERIFY(!plain.findChildren<QLabel *>().at(1)->isHidden());
    }

    // The tile's tint follows the agent, the badge's dot and capsule the state; the badge's label is
    // primary text whatever the state (a green label on its green capsule cannot be read).
    void tileAndStateColours_data()
    {
        using C = ui::SystemColor;
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("tile");
        QTest::addColumn<int>("badge");
        const auto row = [](const char *name, const QString &id, State state, C tile, C badge) {
            QTest::newRow(name) << id << int(state) << int(tile) << int(badge);
        };
        row("codex ready", "codex", State::ready, C::blue, C::green);
        row("claude partial", "claude", State::partial, C::orange, C::green);
        row("automatic missing", "workbuddy", State::missing, C::blue, C::secondaryLabel);
        row("checking", "codex", State::checking, C::blue, C::blue);
        row("read only", "claude", State::readOnly, C::orange, C::orange);
        row("configuration", "antigravity", State::configuration, C::blue, C::orange);
        row("waiting", "codex", State::waiting, C::blue, C::orange);
        row("offline", "codex", State::offline, C::blue, C::orange);
        row("failed", "claude", State::failed, C::orange, C::orange);
    }
    void tileAndStateColours()
    {
        QFETCH(QString, id);
        QFETCH(int, state);
        QFETCH(int, tile);
        QFETCH(int, badge);
        test::FakeAgentsPageSource source;
        MainWindowNavigation navigation;
        AgentCard card(
            source, navigation, [](const Action &) {}, [](const DesktopAgent &) {},
            agent(id, "Agent", State(state)));
        card.resize(560, 89);
        card.show();
        QCOMPARE(card.findChild<ui::IconTile *>()->color(), ui::systemColor(ui::SystemColor(tile), &card));

        auto *stateBadge = card.findChild<AgentStateBadge *>();
        QImage image(stateBadge->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        stateBadge->render(&image);
        // The dot (in the colour with its own opacity) over the capsule (the colour at 11 %) over white.
        const auto over = [](const QColor &top, qreal a, const QColor &bottom) {
            return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                                    top.greenF() * a + bottom.greenF() * (1 - a),
                                    top.blueF() * a + bottom.blueF() * (1 - a));
        };
        const QColor colour = ui::systemColor(ui::SystemColor(badge), stateBadge);
        const QColor stateColour = over(colour, colour.alphaF(), over(colour, 0.11, Qt::white));
        const QColor dot = image.pixelColor(7 + 3, image.height() / 2);
        QVERIFY2(qAbs(dot.red() - stateColour.red()) + qAbs(dot.green() - stateColour.green()) +
                         qAbs(dot.blue() - stateColour.blue()) <=
                     12,
                 qPrintable(dot.name()));
        // The label's darkest ink is the primary text colour: neutral and dark, not the state's hue.
        QColor ink = Qt::white;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 7 + 6 + 5; x < image.width() - 7; ++x) {
                if (image.pixelColor(x, y).lightness() < ink.lightness())
                    ink = image.pixelColor(x, y);
            }
        }
        QVERIFY2(ink.lightness() < 110, qPrintable(ink.name()));
        QVERIFY2(qAbs(ink.red() - ink.green()) < 24 && qAbs(ink.green() - ink.blue()) < 24,
                 qPrintable(ink.name()));
    }

    // The card's spare height goes around the summary, not into it: name, badge and description keep
    // the summary's 5 pt spacing, centred in the card.
    void summaryKeepsItsSpacingInATallCard()
    {
        test::FakeAgentsPageSource source;
        MainWindowNavigation navigation;
        AgentCard card(
            source, navigation, [](const Action &) {}, [](const DesktopAgent &) {},
            agent("claude", "Claude Code", State::ready));
        card.resize(560, 120);
        card.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QLabel *name = nullptr;
        for (QLabel *label : card.findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("Claude Code"))
                name = label;
        }
        QVERIFY(name);
        auto *description = card.findChild<AgentSetupDescription *>();
        const QRect nameBox(name->mapTo(&card, QPoint()), name->size());
        const QRect descriptionBox(description->mapTo(&card, QPoint()), description->size());
        // Each at its own height, 5 apart: the text of one is 5 from the other's box, not more.
        QCOMPARE(name->height(), name->sizeHint().height());
        QCOMPARE(description->height(), description->sizeHint().height());
        QCOMPARE(descriptionBox.top() - (nameBox.bottom() + 1), 5);
        const int above = nameBox.top();
        const int below = card.height() - (descriptionBox.bottom() + 1);
        QVERIFY2(qAbs(above - below) <= 1,
                 qPrintable(QStringLiteral("%1 above, %2 below").arg(above).arg(below)));
    }

    void summaryStacksWhenNarrow()
    {
        QVERIFY(AgentSetupSummary::fitsOnOneLine(100, 50, 157));
        QVERIFY(!AgentSetupSummary::fitsOnOneLine(100, 50, 156));
        AgentSetupSummary summary(agent("claude", "一个非常非常长的 Agent 名字", State::failed));
        summary.show();
        summary.resize(600, 80);
        QVERIFY(!summary.isStacked());
        summary.resize(120, 80);
        QVERIFY(summary.isStacked());
    }

    void screenshots()
    {
        PageFixture fixture;
        fixture.source.notice = QStringLiteral("这台电脑尚未连接，手机暂时无法使用这些 Agent。");
        fixture.source.agentList = {
            codex(State::failed, Action::restartCodex(false)),
            claude(State::configuration, Action(Action::Kind::configureClaude)),
            agent("deepseek", "DeepSeek", State::checking, {}, {}, {}, true),
            agent("antigravity", "Antigravity", State::ready, {}, {}, {{"桌面版", Entry::State::ready, {}}}),
            agent("workbuddy", "WorkBuddy", State::missing,
                  Action::installOptional(AutomaticAgent::workbuddy))};
        fixture.page = std::make_unique<AgentsPage>(
            fixture.source, fixture.window, fixture.navigation, fixture.dispatcher,
            [&](const DesktopAgent &shown, AgentSetupButton::Perform perform) -> AgentRowView * {
                return new AgentCard(
                    fixture.source, fixture.navigation, perform, [](const DesktopAgent &) {}, shown);
            });
        fixture.page->resize(620, 560);
        QVERIFY(!ui::saveScreenshots(fixture.page.get(), "agents-page").isEmpty());

        AgentSetupSheet guide(
            fixture.source, AgentSetupGuide::configure, [](const Action &) {}, [] {});
        guide.adjustSize();
        QVERIFY(!ui::saveScreenshots(&guide, "agents-guide-configure").isEmpty());
        const DesktopAgent antigravity = agent("antigravity", "Antigravity", State::failed, {}, {},
                                               {{"桌面版", Entry::State::error, QStringLiteral("连接失败")},
                                                {"终端版", Entry::State::ready, {}}});
        // The sheet follows the launcher's entry of its agent: list the failing one.
        fixture.source.agentList[3] = antigravity;
        AgentConnectionSheet details(fixture.source, antigravity, [] {});
        details.adjustSize();
        QVERIFY(!ui::saveScreenshots(&details, "agents-connection-sheet").isEmpty());
    }
};

QTEST_MAIN(AgentsPageTest)
#include "tst_agents_page.moc"
