/*
 * Checks how AgentCatalogue turns an AgentHostSnapshot into per-agent cards, driven by data
 * tables. Each `*_data` row holds a tweak to the online() baseline and the expected card state,
 * detail text, action title, issue and flattened connection rows. check() applies the tweak,
 * describes the agent through its registry entry and compares every field. The helpers above the
 * test class build status entries and profiles onto the snapshot. The remaining tests cover list
 * order and unknown agents, the merged DeepSeek card's working flag, launch targets and the
 * device-wide connection notice.
 */
#include "app/shell/core/AgentCatalogue.h"

#include <QTest>

#include <functional>

using namespace veltrano;

namespace {

using Row = AgentConnectionEntry::State;
using State = AgentSetupPresentation::State;
using Opt = std::optional<QString>;
using Tweak = std::function<void(AgentHostSnapshot &)>;
using Handoff = CodexDesktopHandoff;

// Flattens each connection row to "id|state|message", writing "-" for a row with no message, so a
// whole list compares as one QStringList and a failure prints readable text; a ready terminal row
// with no message becomes "终端版|ready|-".
QStringList rowTexts(const QList<AgentConnectionEntry> &rows)
{
    QStringList texts;
    for (const auto &row : rows)
        texts.append(row.id + QLatin1Char('|') + toString(row.state) + QLatin1Char('|') +
                     row.message.value_or("-"));
    return texts;
}

// Signed in, service online, every tool installed but no desktop application, no status entries.
AgentHostSnapshot online()
{
    AgentHostSnapshot s;
    s.hasService = true;
    s.status = HostStatus{};
    s.status->state = QStringLiteral("online");
    // The agent list is set to an empty list rather than left unset: setAgent appends through both
    // optionals without checking them, so it relies on online() having engaged status and agents.
    s.status->agents = QList<AgentStatus>{};
    s.connection = Connection::online;
    s.canStart = true;
    s.isAccountConnected = true;
    s.codexLocalRuntimeEnabled = true;
    s.deepseekEnabled = true;
    // Chained assignment sets all three command-line tool flags at once; rows that want a tool
    // missing clear its flag in their tweak.
    s.codexToolInstalled = s.claudeToolInstalled = s.deepseekToolInstalled = true;
    return s;
}

// Appends one status entry whose display name equals its id. Entries keep their call order, and
// callers that need another name edit last() right after the call. Profiles stay unset unless a
// list is passed.
void setAgent(AgentHostSnapshot &s, QString id, QString status, Opt reason = {}, Opt message = {},
              std::optional<QList<DeepSeekProfileStatus>> profiles = std::nullopt)
{
    AgentStatus agent;
    agent.id = id;
    agent.name = id;
    agent.status = std::move(status);
    agent.reason = std::move(reason);
    agent.message = std::move(message);
    agent.profiles = std::move(profiles);
    s.status->agents->append(agent);
}

// Gives the status the Codex local runtime and socket path; in the rows below, only cases that
// call this expect the terminal row to follow the Codex status entry (ready or setup) instead of
// staying waiting.
void attachCodex(AgentHostSnapshot &s)
{
    s.status->codexLocalRuntime = true;
    s.status->codexSocketPath = QStringLiteral("/run/codex.sock");
}

// Fills the profile aggregate by position, leaving its three other optional fields empty.
// `installed` defaults to true; passing false or nullopt exercises how rows are filtered.
DeepSeekProfileStatus profile(QString id, QString status, std::optional<bool> installed = true,
                              Opt reason = {})
{
    return {std::move(id), std::move(status), std::nullopt, std::nullopt,
            installed,     std::move(reason), std::nullopt};
}

} // namespace

// Registers the std::function alias as a metatype so QTest data columns can hold it;
// addColumn<Tweak> and QFETCH need this.
Q_DECLARE_METATYPE(Tweak)

class AgentCatalogueTest : public QObject {
    Q_OBJECT

    void columns()
    {
        // Columns shared by the three agent data functions; every newRow below must stream its
        // values in exactly this order.
        QTest::addColumn<Tweak>("tweak");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("action");
        QTest::addColumn<Opt>("issue");
        QTest::addColumn<QStringList>("rows");
    }

    void check(Agent agent)
    {
        QFETCH(Tweak, tweak);
        // The expected state travels as an int and is cast back with State(state) for the label
        // comparison.
        QFETCH(int, state);
        QFETCH(QString, detail);
        QFETCH(QString, action);
        QFETCH(Opt, issue);
        QFETCH(QStringList, rows);
        AgentHostSnapshot host = online();
        // The tweak runs after the online() baseline, so each data row only states how it differs
        // from a healthy, signed-in host.
        tweak(host);
        // The registry is indexed by the Agent enum value; the QVERIFY catches an entry order that
        // no longer matches the enum.
        const auto &registration = AgentCatalogue::registry().at(int(agent));
        QVERIFY(registration.agent == agent);
        const DesktopAgent described = AgentCatalogue::describe(registration, host);
        // Labels are compared before the raw ints so a mismatch prints readable state names.
        QCOMPARE(label(described.presentation.state), label(State(state)));
        QCOMPARE(int(described.presentation.state), state);
        QCOMPARE(described.presentation.detail, detail);
        // A missing action compares as an empty QString, so a row expecting "" asserts that no
        // action is offered.
        QCOMPARE(described.presentation.action ? described.presentation.action->title() : QString(), action);
        QCOMPARE(described.presentation.issue, issue);
        QCOMPARE(rowTexts(described.connections), rows);
    }

private Q_SLOTS:
    void claude_data()
    {
        columns();
        // With the Claude tool gone and no desktop app, the card is missing with an install hint
        // and has no connection rows.
        QTest::newRow("nothing installed") << Tweak([](auto &s) { s.claudeToolInstalled = false; })
                                           << int(State::missing) << "安装后，Veltrano 会自动检测。"
                                           << "查看安装方式" << Opt() << QStringList{};
        // Both flags are cleared to model being signed out; the card goes offline with empty
        // detail and no action.
        QTest::newRow("signed out") << Tweak([](auto &s) { s.isAccountConnected = s.canStart = false; })
                                    << int(State::offline) << ""
                                    << "" << Opt() << QStringList{};
        QTest::newRow("service starting") << Tweak([](auto &s) { s.connection = Connection::starting; })
                                          << int(State::waiting) << "等待自动检测。"
                                          << "" << Opt() << QStringList{};
        // The desktop app alone gives an unsupported row, and the card asks for the command-line
        // tool instead.
        QTest::newRow("desktop only")
            << Tweak([](auto &s) {
                   s.claudeToolInstalled = false;
                   s.claudeDesktopInstalled = true;
               })
            << int(State::configuration) << "安装 Claude Code 命令行后可配置手机连接。"
            << "查看安装方式" << Opt()
            << QStringList{"桌面版|unsupported|仅支持计划审批。请在桌面版的 Code 会话中发起计划。"};
        // One unsupported desktop row plus one ready terminal row gives a partial card whose
        // detail joins the two row summaries with " · ".
        QTest::newRow("ready with desktop")
            << Tweak([](auto &s) {
                   s.claudeDesktopInstalled = true;
                   s.canOpenClaude = true;
               })
            << int(State::partial) << "桌面版未连接 · 终端版手机可用"
            << "" << Opt()
            << QStringList{"桌面版|unsupported|仅支持计划审批。请在桌面版的 Code 会话中发起计划。",
                           "终端版|ready|-"};
        QTest::newRow("updating plug-in")
            << Tweak([](auto &s) { s.claudeSetup = ClaudeSetup(ClaudeSetup::Kind::updating); })
            << int(State::checking) << "正在检查 Claude Code 插件更新。"
            << "" << Opt() << QStringList{"终端版|checking|-"};
        // The issue expected here differs from the failure text passed in by one word (续接 becomes
        // 连接), so the failure message is rewritten rather than passed through unchanged.
        QTest::newRow("failed with 续接")
            << Tweak([](auto &s) { s.claudeSetup = ClaudeSetup::failed(QStringLiteral("插件续接失败")); })
            << int(State::failed) << ""
            << "启用插件" << Opt("插件连接失败") << QStringList{"终端版|error|-"};
        // The claudeLoginNeeded flag and the "loginRequired" reason in the last row give the same
        // card, action and row.
        QTest::newRow("login needed") << Tweak([](auto &s) { s.claudeLoginNeeded = true; })
                                      << int(State::configuration) << "Claude Code 需要登录。"
                                      << "登录 Claude Code" << Opt() << QStringList{"终端版|setup|-"};
        // With the service online but no Claude status entry, the card and terminal row both wait.
        QTest::newRow("no status entry")
            << Tweak([](auto &) {}) << int(State::waiting) << "等待 Claude Code 连接。"
            << "" << Opt() << QStringList{"终端版|waiting|-"};
        // A start-up check turns the card to checking while the terminal row keeps the raw setup
        // state from the status entry.
        QTest::newRow("setup during start-up check") << Tweak([](auto &s) {
            setAgent(s, "claude", "setup");
            s.agentStartupChecking = true;
        }) << int(State::checking) << "正在检查 Claude Code 插件。"
                                                     << "" << Opt() << QStringList{"终端版|setup|-"};
        // The entry's message becomes the detail with the same word rewrite, and setup offers the
        // enable-plug-in action.
        QTest::newRow("setup with message")
            << Tweak([](auto &s) { setAgent(s, "claude", "setup", {}, Opt("请续接插件")); })
            << int(State::configuration) << "请连接插件"
            << "启用插件" << Opt() << QStringList{"终端版|setup|-"};
        // An error entry without a message yields the generic failure text as the issue.
        QTest::newRow("error status")
            << Tweak([](auto &s) { setAgent(s, "claude", "error"); }) << int(State::failed) << ""
            << "启用插件" << Opt("Claude Code 连接失败。") << QStringList{"终端版|error|-"};
        QTest::newRow("login reason")
            << Tweak([](auto &s) { setAgent(s, "claude", "setup", Opt("loginRequired")); })
            << int(State::configuration) << "Claude Code 需要登录。"
            << "登录 Claude Code" << Opt() << QStringList{"终端版|setup|-"};
    }
    void claude() { check(Agent::claude); }

    void codex_data()
    {
        columns();
        // Missing wins over offline: with no Codex tool the card is missing even though the
        // connection is offline.
        QTest::newRow("nothing installed, offline") << Tweak([](auto &s) {
            s.codexToolInstalled = false;
            s.connection = Connection::offline;
        }) << int(State::missing) << "安装后，Veltrano 会自动检测。"
                                                    << "查看安装方式" << Opt() << QStringList{};
        // A profile entry in the status counts as Codex being present even without the tool, so a
        // paused host that cannot start shows offline rather than missing.
        QTest::newRow("present by profile") << Tweak([](auto &s) {
            s.codexToolInstalled = false;
            s.isPaused = true;
            s.canStart = false;
            setAgent(s, "codex", "ready", {}, {},
                     QList<DeepSeekProfileStatus>{profile("desktop", "missing")});
        }) << int(State::offline) << ""
                                            << "" << Opt() << QStringList{};
        QTest::newRow("desktop and terminal ready") << Tweak([](auto &s) {
            s.codexDesktopInstalled = true;
            s.codexDesktopHandoff = Handoff(Handoff::Kind::ready);
            attachCodex(s);
            setAgent(s, "codex", "ready");
        }) << int(State::ready) << "桌面版手机可用 · 终端版手机可用"
                                                    << "" << Opt()
                                                    << QStringList{"桌面版|ready|-", "终端版|ready|-"};
        // A waiting status with reason "loginRequired" is reported as a setup row that carries the
        // login message.
        QTest::newRow("login required") << Tweak([](auto &s) {
            attachCodex(s);
            setAgent(s, "codex", "waiting", Opt("loginRequired"));
        }) << int(State::configuration) << "Codex 需要登录。"
                                        << "登录 Codex" << Opt()
                                        << QStringList{"终端版|setup|Codex 需要登录。"};
        // An opened terminal sign-in changes only the card detail; the row still reads as needing
        // login.
        QTest::newRow("terminal sign-in opened") << Tweak([](auto &s) {
            attachCodex(s);
            setAgent(s, "codex", "setup");
            s.codexTerminalLogin = CodexTerminalLogin(CodexTerminalLogin::Kind::opened);
        }) << int(State::configuration) << "请在终端完成 Codex 登录，Veltrano 会自动连接。"
                                                 << "登录 Codex" << Opt()
                                                 << QStringList{"终端版|setup|Codex 需要登录。"};
        // With the local runtime disabled and no start-up check, the card asks to enable the phone
        // connection.
        QTest::newRow("local runtime off") << Tweak([](auto &s) { s.codexLocalRuntimeEnabled = false; })
                                           << int(State::configuration) << "配置后可在手机使用 Codex。"
                                           << "启用手机连接" << Opt() << QStringList{"终端版|waiting|-"};
        // Compare with the next row: without canRestartCodexDesktop a pending restart only shows
        // as checking with no action; with the right, it becomes configuration with a restart
        // action.
        QTest::newRow("needs restart without right")
            << Tweak([](auto &s) {
                   s.codexDesktopInstalled = true;
                   s.codexDesktopHandoff = Handoff(Handoff::Kind::needsRestart);
               })
            << int(State::checking) << "正在连接 Codex。"
            << "" << Opt()
            << QStringList{"桌面版|waiting|请先保存草稿、完成任务，再重启 Codex。", "终端版|waiting|-"};
        QTest::newRow("needs restart with right")
            << Tweak([](auto &s) {
                   s.codexDesktopInstalled = true;
                   s.canRestartCodexDesktop = true;
                   s.codexDesktopHandoff = Handoff(Handoff::Kind::needsRestart);
               })
            << int(State::configuration) << "请先保存草稿、完成任务，再重启 Codex。"
            << "重启 Codex" << Opt()
            << QStringList{"桌面版|waiting|请先保存草稿、完成任务，再重启 Codex。", "终端版|waiting|-"};
        // A failed hand-off keeps its failure text unchanged as the issue and row message, while
        // the ready terminal row makes the card partial.
        QTest::newRow("hand-off failed, terminal ready")
            << Tweak([](auto &s) {
                   s.codexDesktopInstalled = true;
                   s.canRestartCodexDesktop = true;
                   s.codexDesktopHandoff = Handoff::failed(QStringLiteral("退出失败"));
                   attachCodex(s);
                   setAgent(s, "codex", "ready");
               })
            << int(State::partial) << "桌面版未连接 · 终端版手机可用"
            << "重试重启" << Opt("退出失败") << QStringList{"桌面版|error|退出失败", "终端版|ready|-"};
        // With the tool uninstalled there is no terminal row, only the unsupported desktop row,
        // and the card waits.
        QTest::newRow("unverified desktop")
            << Tweak([](auto &s) {
                   s.codexDesktopInstalled = true;
                   s.codexToolInstalled = false;
                   s.codexLoginState = CodexLoginState::State::desktopUnverified;
               })
            << int(State::waiting) << "等待 Codex 连接。"
            << "" << Opt() << QStringList{"桌面版|unsupported|此版本的 Codex 桌面版尚未验证手机连接。"};
        QTest::newRow("approval needed")
            << Tweak([](auto &s) { s.codexLoginApprovalNeeded = true; }) << int(State::configuration)
            << "请在系统设置中允许 Veltrano 的后台登录项。"
            << "打开系统设置" << Opt() << QStringList{"终端版|waiting|-"};
        // The login problem text becomes the issue with 续接 rewritten to 连接, as in the Claude rows.
        QTest::newRow("login problem")
            << Tweak([](auto &s) { s.codexLoginProblem = QStringLiteral("续接中断"); }) << int(State::failed)
            << ""
            << "重试连接" << Opt("连接中断") << QStringList{"终端版|waiting|-"};
        QTest::newRow("login state unavailable")
            << Tweak([](auto &s) { s.codexLoginState = CodexLoginState::State::unavailable; })
            << int(State::failed) << ""
            << "重试连接" << Opt("未能准备 Codex 桌面连接。") << QStringList{"终端版|waiting|-"};
        // Same runtime-off host as "local runtime off", but the start-up check turns configuration
        // into checking.
        QTest::newRow("preparing at start-up") << Tweak([](auto &s) {
            s.agentStartupChecking = true;
            s.codexLocalRuntimeEnabled = false;
        }) << int(State::checking) << "正在准备 Codex 连接。"
                                               << "" << Opt() << QStringList{"终端版|waiting|-"};
    }
    void codex() { check(Agent::codex); }

    void deepseek_data()
    {
        columns();
        // Disabling DeepSeek gives a configuration card with a restore action and hides all rows.
        QTest::newRow("disabled") << Tweak([](auto &s) { s.deepseekEnabled = false; })
                                  << int(State::configuration) << "手机连接已停用。"
                                  << "恢复连接" << Opt() << QStringList{};
        // Preparation with no profiles yet is checking; compare mergedCardKeepsWorking, where a
        // ready profile decides the state instead.
        QTest::newRow("preparing") << Tweak([](auto &s) { s.deepSeekPreparation.isPreparing = true; })
                                   << int(State::checking) << "正在准备 DeepSeek 连接。"
                                   << "" << Opt() << QStringList{};
        // One ready and one failed profile give a partial card, with a retry action and an issue
        // naming the failed row.
        QTest::newRow("web error, desktop ready") << Tweak([](auto &s) {
            s.deepSeekDesktopInstalled = true;
            setAgent(s, "deepseek", "ready", {}, {},
                     QList<DeepSeekProfileStatus>{profile("desktop", "ready"), profile("web", "error")});
        }) << int(State::partial) << "桌面版手机可用 · 网页版未连接"
                                                  << "重试连接" << Opt("网页版连接失败。")
                                                  << QStringList{"桌面版|ready|-", "网页版|error|-"};
        // The desktop guidance here does not lead to configuration because the desktop app is not
        // installed (compare the next row), so the offline entry's rewritten message decides a
        // failed card.
        QTest::newRow("offline with message") << Tweak([](auto &s) {
            setAgent(s, "deepseek", "offline", {}, Opt("续接已断开"));
            s.deepSeekPreparation.desktopGuidance = DeepSeekDesktopGuidance{QStringLiteral("/h"), false};
        }) << int(State::failed) << ""
                                              << "重试连接" << Opt("连接已断开") << QStringList{};
        QTest::newRow("desktop guidance") << Tweak([](auto &s) {
            s.deepSeekDesktopInstalled = true;
            s.deepSeekPreparation.desktopGuidance = DeepSeekDesktopGuidance{QStringLiteral("/h"), false};
        }) << int(State::configuration) << "需要在 DeepSeek 中启用插件。"
                                          << "启用插件" << Opt() << QStringList{};
        // The sdk profile marked not installed gets no row. The acp profile with unknown install
        // state still appears, and as wakeable it counts as ready with the auto-start message.
        QTest::newRow("sdk not installed is hidden")
            << Tweak([](auto &s) {
                   s.deepSeekPreparation.hasRuntime = true;
                   setAgent(s, "deepseek", "ready", {}, {},
                            QList<DeepSeekProfileStatus>{profile("sdk", "ready", false),
                                                         profile("acp", "wakeable", std::nullopt)});
               })
            << int(State::ready) << "编辑器（ACP）手机可用 · 在手机发消息时会自动启动"
            << "" << Opt() << QStringList{"编辑器（ACP）|ready|在手机发消息时会自动启动"};
    }
    void deepseek() { check(Agent::deepseek); }

    // The rows decide the merged card's state, but a card that was working keeps showing it.
    void mergedCardKeepsWorking_data()
    {
        QTest::addColumn<bool>("preparing");
        QTest::newRow("preparing") << true;
        QTest::newRow("idle") << false;
    }
    void mergedCardKeepsWorking()
    {
        QFETCH(bool, preparing);
        AgentHostSnapshot host = online();
        host.deepSeekDesktopInstalled = true;
        host.deepSeekPreparation.isPreparing = preparing;
        setAgent(host, "deepseek", "ready", {}, {},
                 QList<DeepSeekProfileStatus>{profile("desktop", "ready")});
        const DesktopAgent described =
            AgentCatalogue::describe(AgentCatalogue::registry().at(int(Agent::deepseek)), host);
        QCOMPARE(int(described.presentation.state), int(State::ready));
        QCOMPARE(described.presentation.isWorking, preparing);
        QCOMPARE(described.presentation.showsProgress(), preparing);
    }

    // Known agents come first in a fixed order and unknown ids follow; "workbuddy-code" is
    // reported under the id "workbuddy".
    void catalogueOrderAndUnknownAgents()
    {
        AgentHostSnapshot host = online();
        setAgent(host, "workbuddy-code", "ready");
        setAgent(host, "mystery", "wakeable");
        // The unknown agent keeps its status name, which is why the test renames it here.
        host.status->agents->last().name = QStringLiteral("Mystery Agent");
        setAgent(host, "claude", "ready");
        setAgent(host, "antigravity", "missing");
        QStringList ids;
        const QList<DesktopAgent> list = AgentCatalogue::agents(host);
        for (const DesktopAgent &agent : list)
            ids.append(agent.id);
        QCOMPARE(ids, (QStringList{"codex", "claude", "deepseek", "antigravity", "workbuddy", "mystery"}));
        const DesktopAgent &mystery = list.last();
        // An unknown agent takes its name from the status entry and the "terminal" symbol, and a
        // wakeable status becomes ready with the shared wakeable message.
        QCOMPARE(mystery.name, QStringLiteral("Mystery Agent"));
        QCOMPARE(mystery.symbol, QStringLiteral("terminal"));
        QVERIFY(mystery.presentation ==
                AgentSetupPresentation(State::ready, AgentConnectionEntry::wakeableMessage));
        // Index 3 is antigravity, reported missing from its status entry.
        QVERIFY(list[3].presentation.state == State::missing);

        // Going offline turns listed agents offline, but a missing agent stays missing.
        host.connection = Connection::offline;
        const QList<DesktopAgent> offline = AgentCatalogue::agents(host);
        QVERIFY(offline.last().presentation.state == State::offline);
        QVERIFY(offline[3].presentation.state == State::missing); // missing stays missing
        QVERIFY(offline[4].presentation.state == State::offline);
        // A stopped service during the start-up check shows the waiting auto-detect text instead
        // of offline.
        host.connection = Connection::stopped;
        host.agentStartupChecking = true;
        QVERIFY(AgentCatalogue::agents(host)[4].presentation ==
                AgentSetupPresentation(State::waiting, QStringLiteral("等待自动检测。")));
    }

    void targets()
    {
        AgentHostSnapshot host = online();
        // Only the Codex tool stays installed from online(), and it alone yields no launch target,
        // so hasInstalledTarget is false and every target list is empty.
        host.claudeToolInstalled = host.deepseekToolInstalled = false;
        QVERIFY(!AgentCatalogue::hasInstalledTarget(host));
        for (const DesktopAgent &agent : AgentCatalogue::agents(host))
            QVERIFY(agent.targets.isEmpty());

        // The DeepSeek desktop app with guidance yields one target whose final flag is true; index
        // 2 is DeepSeek by catalogue order.
        host.deepSeekDesktopInstalled = true;
        host.deepSeekPreparation.desktopGuidance = DeepSeekDesktopGuidance{QStringLiteral("/h"), false};
        const DesktopAgent deepseek = AgentCatalogue::agents(host)[2];
        QCOMPARE(deepseek.targets.size(), 1);
        QVERIFY(deepseek.targets[0] ==
                (AgentLaunchTarget{"deepseek.desktop", "完成 DeepSeek 连接", "DeepSeek · 桌面", true}));

        // Reinstalling the Claude tool gives a terminal target with a false final flag, and
        // primaryTarget() returns the first target.
        host.claudeToolInstalled = true;
        const DesktopAgent claude = AgentCatalogue::agents(host)[1];
        QVERIFY(claude.targets[0] ==
                (AgentLaunchTarget{"claude.terminal", "打开终端", "Claude Code · 终端", false}));
        QVERIFY(claude.primaryTarget() == claude.targets[0]);
    }

    void deviceConnectionNotice_data()
    {
        QTest::addColumn<Tweak>("tweak");
        QTest::addColumn<Opt>("notice");
        QTest::newRow("online") << Tweak([](auto &) {}) << Opt();
        // Each row checks the notice above the agent list; nothing is shown when online, during a
        // start-up check while stopped, or while stopping.
        QTest::newRow("signed out") << Tweak([](auto &s) { s.isAccountConnected = false; })
                                    << Opt("登录 Veltrano 后可在手机使用 Agent。");
        QTest::newRow("paused") << Tweak([](auto &s) { s.isPaused = true; }) << Opt("手机连接已暂停。");
        QTest::newRow("error") << Tweak([](auto &s) { s.connection = Connection::error; })
                               << Opt("这台电脑未连接到 Veltrano。");
        QTest::newRow("stopped") << Tweak([](auto &s) { s.connection = Connection::stopped; })
                                 << Opt("这台电脑未连接到 Veltrano。");
        QTest::newRow("stopped during start-up check") << Tweak([](auto &s) {
            s.connection = Connection::stopped;
            s.agentStartupChecking = true;
        }) << Opt();
        QTest::newRow("stopping") << Tweak([](auto &s) { s.connection = Connection::stopping; }) << Opt();
    }
    void deviceConnectionNotice()
    {
        QFETCH(Tweak, tweak);
        QFETCH(Opt, notice);
        AgentHostSnapshot host = online();
        tweak(host);
        QCOMPARE(AgentCatalogue::deviceConnectionNotice(host), notice);
    }
};

// A QCoreApplication is enough because these tests create no widgets.
QTEST_GUILESS_MAIN(AgentCatalogueTest)
#include "tst_agent_catalogue.moc"
