/*
 * Tests the agent presentation and launch-preference value types as pure functions, with no window
 * or service behind them. Most cases come in pairs: a `_data` slot builds a QTest table, and its
 * partner fetches each row with QFETCH and compares one call's result. Three helpers handle inputs
 * and outputs. `entry` and `agentStatus` build input records from a few optional fields.
 * `rowTexts` flattens connection rows into strings, so a whole list can be compared in one
 * QCOMPARE.
 */
#include "app/shell/types/AgentConnectionEntry.h"
#include "app/shell/types/AgentLaunchPreferences.h"
#include "app/shell/types/AgentSetupPresentation.h"
#include "app/shell/types/AutomaticAgentSetup.h"
#include "app/shell/types/InstallationLinks.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace veltrano;

namespace {

using Row = AgentConnectionEntry::State;
using State = AgentSetupPresentation::State;
using Action = AgentSetupPresentation::Action;
using Opt = std::optional<QString>;

// "id|state|message" per row: one comparable text for a table cell.
QStringList rowTexts(const QList<AgentConnectionEntry> &rows)
{
    QStringList texts;
    for (const auto &row : rows)
        texts.append(row.id + QLatin1Char('|') + toString(row.state) + QLatin1Char('|') +
                     row.message.value_or("-"));
    return texts;
}

// Parameters come in test-friendly order, but the braced initializer follows the struct's field
// order: id, status, canCreate, message, installed, reason, capability. Keep the two orders in
// step when either changes. The id defaults to "desktop", the profile the automatic-agent rows
// later show under their own display name.
DeepSeekProfileStatus entry(QString status, std::optional<bool> installed = std::nullopt,
                            Opt reason = std::nullopt, Opt capability = std::nullopt,
                            std::optional<bool> canCreate = std::nullopt, Opt message = std::nullopt,
                            QString id = QStringLiteral("desktop"))
{
    return {std::move(id),     std::move(status),    canCreate, std::move(message), installed,
            std::move(reason), std::move(capability)};
}

// The name is copied from the id, so a status needs only an id and a raw status word. Leaving
// profiles absent stands for an agent that reports no per-profile entries.
AgentStatus agentStatus(QString id, QString status,
                        std::optional<QList<DeepSeekProfileStatus>> profiles = std::nullopt,
                        Opt message = std::nullopt)
{
    AgentStatus s;
    s.id = std::move(id);
    s.name = s.id;
    s.status = std::move(status);
    s.profiles = std::move(profiles);
    s.message = std::move(message);
    return s;
}

} // namespace

// These declarations let the types serve as QTest columns and pass through QFETCH; without them
// addColumn fails to compile.
Q_DECLARE_METATYPE(veltrano::DeepSeekProfileStatus)
Q_DECLARE_METATYPE(veltrano::AgentStatus)
Q_DECLARE_METATYPE(veltrano::AgentLaunchPreferences)
Q_DECLARE_METATYPE(veltrano::AgentLaunchPreferences::Candidate)
Q_DECLARE_METATYPE(veltrano::AgentLaunchPreferences::Selection)

class AgentVocabularyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void userMessage_data()
    {
        QTest::addColumn<Opt>("text");
        QTest::addColumn<Opt>("expected");
        // Absent input must stay absent rather than turn into an empty string, and the "empty" row
        // below checks the reverse.
        QTest::newRow("absent") << Opt() << Opt();
        QTest::newRow("unchanged") << Opt("等待连接。") << Opt("等待连接。");
        QTest::newRow("接续") << Opt("接续失败，请重新接续") << Opt("连接失败，请重新连接");
        QTest::newRow("续接") << Opt("续接中") << Opt("连接中");
        // "接续" first leaves "续" + "连接"; no second pass creates a match.
        QTest::newRow("续接续") << Opt("续接续") << Opt("续连接");
        QTest::newRow("empty") << Opt("") << Opt("");
    }
    void userMessage()
    {
        QFETCH(Opt, text);
        QFETCH(Opt, expected);
        // Compared as optionals, so a result that is present but empty would fail the "absent"
        // row.
        QCOMPARE(AgentSetupPresentation::userMessage(text), expected);
    }

    // summary joins the id and the state's label. A space goes in only when the id ends in an
    // ASCII letter or digit ("SDK", "Code 2"), not after CJK text or a full-width parenthesis. An
    // empty id yields the label alone. The error row shows that error shares its label with
    // waiting.
    void summary_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<Row>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("chinese id") << "桌面版" << Row::ready << "桌面版手机可用";
        QTest::newRow("ascii letter") << "SDK" << Row::waiting << "SDK 未连接";
        QTest::newRow("ascii digit") << "Code 2" << Row::missing << "Code 2 未安装";
        QTest::newRow("empty id") << "" << Row::readonly << "仅查看";
        QTest::newRow("full-width end") << "终端（本机）" << Row::error << "终端（本机）未连接";
    }
    void summary()
    {
        QFETCH(QString, id);
        QFETCH(Row, state);
        QFETCH(QString, expected);
        // No message, so the summary depends on id and state alone.
        QCOMPARE((AgentConnectionEntry{id, state, std::nullopt}.summary()), expected);
    }

    void explanationPrefersMessage()
    {
        // A present message wins and passes through the same pair rewriting as userMessage, so
        // "续接失败" comes back as "连接失败".
        QCOMPARE((AgentConnectionEntry{"a", Row::error, Opt("续接失败")}.explanation()), Opt("连接失败"));
        // With no message, an error row falls back to a fixed text ending in a full stop; the
        // ready row below has no explanation at all.
        QCOMPARE((AgentConnectionEntry{"a", Row::error, std::nullopt}.explanation()), Opt("连接失败。"));
        QCOMPARE((AgentConnectionEntry{"a", Row::ready, std::nullopt}.explanation()), Opt());
    }

    // stateFromStatus maps every word to some row state. isRawValue records whether the word is
    // itself one of connectionStateFromString's spellings. "wakeable" maps to ready without being
    // a raw value. Unknown words, an absent word and a wrong-case "Ready" all fall to waiting, so
    // matching is case-sensitive.
    void statusWords_data()
    {
        QTest::addColumn<Opt>("word");
        QTest::addColumn<Row>("state");
        QTest::addColumn<bool>("isRawValue");
        QTest::newRow("absent") << Opt() << Row::waiting << false;
        QTest::newRow("ready") << Opt("ready") << Row::ready << true;
        QTest::newRow("wakeable") << Opt("wakeable") << Row::ready << false;
        QTest::newRow("readonly") << Opt("readonly") << Row::readonly << true;
        QTest::newRow("missing") << Opt("missing") << Row::missing << true;
        QTest::newRow("unsupported") << Opt("unsupported") << Row::unsupported << true;
        QTest::newRow("setup") << Opt("setup") << Row::setup << true;
        QTest::newRow("error") << Opt("error") << Row::error << true;
        QTest::newRow("checking") << Opt("checking") << Row::checking << true;
        QTest::newRow("offline") << Opt("offline") << Row::waiting << false;
        QTest::newRow("case") << Opt("Ready") << Row::waiting << false;
    }
    void statusWords()
    {
        QFETCH(Opt, word);
        QFETCH(Row, state);
        QFETCH(bool, isRawValue);
        QVERIFY(AgentConnectionEntry::stateFromStatus(word) == state);
        // The && short-circuits, so an absent word counts as not raw without dereferencing it.
        QCOMPARE(word && connectionStateFromString(*word).has_value(), isRawValue);
    }

    // Aggregation rules as the rows trace them. No rows gives no state. All ready gives ready. Any
    // ready among others gives partial. A readonly row with no ready row gives readOnly. Rows with
    // neither ready nor readonly, including unsupported alone, give no state.
    void aggregate_data()
    {
        QTest::addColumn<QList<Row>>("rows");
        QTest::addColumn<std::optional<State>>("expected");
        QTest::newRow("none") << QList<Row>{} << std::optional<State>();
        QTest::newRow("all ready") << QList<Row>{Row::ready, Row::ready} << std::optional(State::ready);
        QTest::newRow("partial") << QList<Row>{Row::ready, Row::ready, Row::waiting}
                                 << std::optional(State::partial);
        QTest::newRow("read only") << QList<Row>{Row::readonly, Row::error} << std::optional(State::readOnly);
        QTest::newRow("nothing up") << QList<Row>{Row::waiting, Row::error} << std::optional<State>();
        QTest::newRow("unsupported") << QList<Row>{Row::unsupported} << std::optional<State>();
    }
    void aggregate()
    {
        QFETCH(QList<Row>, rows);
        QFETCH(std::optional<State>, expected);
        QList<AgentConnectionEntry> entries;
        for (Row row : rows)
            entries.append({QStringLiteral("x"), row, std::nullopt});
        QVERIFY(AgentSetupPresentation::aggregate(entries) == expected);
    }

    // Sign-in is offered only when attached, and then either the reason is loginRequired or the
    // status is setup with no reason. Any other reason overrides a setup status ("failed" gives
    // nothing), and a detached agent never gets the action, even with loginRequired.
    void codexLoginAction_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<Opt>("status");
        QTest::addColumn<Opt>("reason");
        QTest::addColumn<bool>("signIn");
        QTest::newRow("reason decides over setup") << true << Opt("setup") << Opt("failed") << false;
        QTest::newRow("setup without reason") << true << Opt("setup") << Opt() << true;
        QTest::newRow("login required") << true << Opt("ready") << Opt("loginRequired") << true;
        QTest::newRow("not attached") << false << Opt("setup") << Opt("loginRequired") << false;
        QTest::newRow("ready") << true << Opt("ready") << Opt() << false;
        QTest::newRow("no status") << true << Opt() << Opt() << false;
    }
    void codexLoginAction()
    {
        QFETCH(bool, attached);
        QFETCH(Opt, status);
        QFETCH(Opt, reason);
        QFETCH(bool, signIn);
        const auto action = AgentSetupPresentation::codexLoginAction(attached, status, reason);
        QCOMPARE(action.has_value(), signIn);
        if (signIn)
            QVERIFY(*action == Action(Action::Kind::signInCodex));
    }

    void actions()
    {
        // The retry flag changes the title and also takes part in equality (next lines); install
        // compares the agent it carries.
        QCOMPARE(Action::restartCodex(false).title(), QStringLiteral("重启 Codex"));
        QCOMPARE(Action::restartCodex(true).title(), QStringLiteral("重试重启"));
        QVERIFY(!(Action::restartCodex(true) == Action::restartCodex(false)));
        QVERIFY(!(Action::install(Agent::codex) == Action::install(Agent::claude)));
        QVERIFY(Action(Action::Kind::enableCodex) == Action(Action::Kind::enableCodex));
        QVERIFY(!Action(Action::Kind::enableDeepSeek).needsStartupSetup());
        QVERIFY(Action(Action::Kind::allowCodex).needsStartupSetup());
        // The fifth constructor argument marks the card as working, and that alone makes a failed
        // card show progress; a checking card shows progress without it.
        const AgentSetupPresentation working(State::failed, {}, std::nullopt, std::nullopt, true);
        QVERIFY(working.showsProgress());
        QVERIFY(AgentSetupPresentation(State::checking).showsProgress());
        QVERIFY(!AgentSetupPresentation(State::ready).needsStartupSetup());
        QCOMPARE(label(State::partial), QStringLiteral("手机可用"));
        // Checking shares its label with the not-connected wording rather than having one of its
        // own.
        QCOMPARE(label(State::checking), QStringLiteral("未连接"));
    }

    void profileRow_data()
    {
        QTest::addColumn<DeepSeekProfileStatus>("status");
        QTest::addColumn<QStringList>("row");
        // A profile yields no row at all when installed is false, when the status is missing, or
        // when the status is checking and installed has not been confirmed true.
        QTest::newRow("installed false") << entry("ready", false) << QStringList{};
        QTest::newRow("missing by status") << entry("missing") << QStringList{};
        QTest::newRow("checking, installed absent") << entry("checking") << QStringList{};
        QTest::newRow("checking, installed") << entry("checking", true) << QStringList{"L|checking|-"};
        QTest::newRow("reason checking, installed")
            << entry("ready", true, Opt("checking")) << QStringList{"L|checking|正在检测。"};
        // For wakeable, only an explicit canCreate false demotes the row to waiting; absent or
        // true both give ready with the auto-start text.
        QTest::newRow("wakeable, cannot create")
            << entry("wakeable", std::nullopt, Opt(), Opt(), false) << QStringList{"L|waiting|等待连接。"};
        QTest::newRow("wakeable") << entry("wakeable") << QStringList{"L|ready|在手机发消息时会自动启动"};
        QTest::newRow("wakeable, can create") << entry("wakeable", std::nullopt, Opt(), Opt(), true)
                                              << QStringList{"L|ready|在手机发消息时会自动启动"};
        // Capability outranks status. With send, the row is ready, and a noHistory reason adds its
        // own message. With none, the row is waiting. With view, the row is readonly even though
        // the status says setup.
        QTest::newRow("send, no history") << entry("ready", std::nullopt, Opt("noHistory"), Opt("send"))
                                          << QStringList{"L|ready|暂无可查看的会话。"};
        QTest::newRow("capability none")
            << entry("ready", std::nullopt, Opt(), Opt("none")) << QStringList{"L|waiting|等待连接。"};
        QTest::newRow("view") << entry("setup", std::nullopt, Opt(), Opt("view"))
                              << QStringList{"L|readonly|-"};
        QTest::newRow("unsupported reason") << entry("ready", true, Opt("unsupported"))
                                            << QStringList{"L|unsupported|此入口暂不支持手机连接。"};
        // An unsupported reason alone gives an unsupported row, but a send capability overrides it
        // to a plain ready row with no message.
        QTest::newRow("unsupported but send")
            << entry("ready", true, Opt("unsupported"), Opt("send")) << QStringList{"L|ready|-"};
        QTest::newRow("login required")
            << entry("setup", true, Opt("loginRequired")) << QStringList{"L|setup|请在此入口完成登录。"};
        // Reasons pick the state. setupRequired and failed keep the profile's own message when one
        // is given; loginRequired and waitingForApp supply fixed texts.
        QTest::newRow("setup required keeps own message")
            << entry("setup", true, Opt("setupRequired"), Opt(), std::nullopt, Opt("自己的话"))
            << QStringList{"L|setup|自己的话"};
        QTest::newRow("waiting for app")
            << entry("ready", true, Opt("waitingForApp")) << QStringList{"L|waiting|等待原应用连接。"};
        QTest::newRow("failed") << entry("ready", true, Opt("failed"), Opt(), std::nullopt, Opt("坏了"))
                                << QStringList{"L|error|坏了"};
        // An unknown reason defers to the status ("error" stays error). An unknown status, like an
        // unknown word in statusWords, becomes waiting with the generic text.
        QTest::newRow("unknown reason, error status")
            << entry("error", true, Opt("other")) << QStringList{"L|error|-"};
        QTest::newRow("unknown status") << entry("offline", true) << QStringList{"L|waiting|等待连接。"};
    }
    void profileRow()
    {
        QFETCH(DeepSeekProfileStatus, status);
        QFETCH(QStringList, row);
        // "L" becomes the row id. The optional result becomes a list of zero or one entries, so
        // "no row" compares as an empty list.
        const auto result = AgentConnectionEntry::profile(status, QStringLiteral("L"));
        QCOMPARE(rowTexts(result ? QList<AgentConnectionEntry>{*result} : QList<AgentConnectionEntry>{}),
                 row);
    }

    void automaticAgent_data()
    {
        // Agents and card states are carried as plain ints, because AutomaticAgent and
        // AgentSetupPresentation::State have no metatype declaration in this file.
        QTest::addColumn<int>("agent");
        QTest::addColumn<QList<AgentStatus>>("statuses");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("action");
        QTest::addColumn<Opt>("issue");
        QTest::addColumn<QStringList>("rows");
        const int antigravity = int(AutomaticAgent::antigravity);
        const int workbuddy = int(AutomaticAgent::workbuddy);
        // With no status for the agent, the card depends on the flags. Signed out gives
        // configuration. Online false gives waiting, or offline when some other agent did report.
        // Online true gives waiting with the auto-detect text.
        QTest::newRow("no entry, signed out")
            << antigravity << QList<AgentStatus>{} << false << true << int(State::configuration) << ""
            << "" << Opt() << QStringList{};
        QTest::newRow("no entry, not online")
            << antigravity << QList<AgentStatus>{} << true << false << int(State::waiting) << ""
            << "" << Opt() << QStringList{};
        QTest::newRow("other entry, not online")
            << antigravity << QList<AgentStatus>{agentStatus("x", "ready")} << true << false
            << int(State::offline) << ""
            << "" << Opt() << QStringList{};
        QTest::newRow("no entry, online")
            << antigravity << QList<AgentStatus>{} << true << true << int(State::waiting) << "等待自动检测。"
            << "" << Opt() << QStringList{};
        // A missing status gives the missing card with an install action even while signed out and
        // offline, and no rows, since the agent reports no profiles.
        QTest::newRow("missing without profiles")
            << antigravity << QList<AgentStatus>{agentStatus("antigravity", "missing")} << false << false
            << int(State::missing) << "安装后，Veltrano 会自动检测。"
            << "查看安装方式" << Opt() << QStringList{};
        QTest::newRow("ready without profiles")
            << antigravity << QList<AgentStatus>{agentStatus("antigravity", "ready")} << true << true
            << int(State::waiting) << "等待自动检测。"
            << "" << Opt() << QStringList{};
        // With a profile-less status, a wakeable agent becomes one row named by the agent's
        // display name. The detail joins that row's summary and explanation with " · ".
        QTest::newRow("workbuddy wakeable")
            << workbuddy << QList<AgentStatus>{agentStatus("workbuddy", "wakeable")} << true << true
            << int(State::ready) << "办公版手机可用 · 在手机发消息时会自动启动"
            << "" << Opt() << QStringList{"办公版|ready|在手机发消息时会自动启动"};
        // Both profiles wait for the app, but only the desktop row's message is replaced by an
        // agent-specific text; the cli row keeps the generic one. The detail repeats summary and
        // explanation for each row.
        QTest::newRow("waiting for app on desktop only")
            << antigravity
            << QList<AgentStatus>{agentStatus(
                   "antigravity", "ready",
                   QList<DeepSeekProfileStatus>{
                       entry("ready", true, Opt("waitingForApp")),
                       entry("ready", true, Opt("waitingForApp"), Opt(), {}, Opt(), "cli")})}
            << true << true << int(State::waiting)
            << "桌面版未连接 · 打开 Antigravity 后会自动连接。 · 终端版未连接 · 等待原应用连接。"
            << "" << Opt()
            << QStringList{"桌面版|waiting|打开 Antigravity 后会自动连接。",
                           "终端版|waiting|等待原应用连接。"};
        // One ready row and one error row make a partial card. Its detail shows only the ready
        // row's summary. The action points to the connection steps, and the issue names the
        // failing row.
        QTest::newRow("ready and error")
            << antigravity
            << QList<AgentStatus>{agentStatus(
                   "antigravity", "ready",
                   QList<DeepSeekProfileStatus>{entry("ready", true),
                                                entry("error", true, Opt(), Opt(), {}, Opt(), "cli")})}
            << true << true << int(State::partial) << "桌面版手机可用"
            << "查看连接方法" << Opt("终端版连接失败。") << QStringList{"桌面版|ready|-", "终端版|error|-"};
        // Every row in error makes the card failed with an empty detail. The issue concatenates
        // each failing row's text, separated by a space.
        QTest::newRow("all error") << workbuddy
                                   << QList<AgentStatus>{agentStatus("workbuddy", "error"),
                                                         agentStatus("workbuddy-code", "error")}
                                   << true << true << int(State::failed) << ""
                                   << "查看连接方法" << Opt("办公版连接失败。 Code 终端连接失败。")
                                   << QStringList{"办公版|error|-", "Code 终端|error|-"};
        // A single setup row turns the card into configuration, with a detail that asks for setup
        // on the computer.
        QTest::newRow("setup row") << workbuddy << QList<AgentStatus>{agentStatus("workbuddy-code", "setup")}
                                   << true << true << int(State::configuration)
                                   << "Code 终端未连接 · 请在电脑完成设置。"
                                   << "" << Opt() << QStringList{"Code 终端|setup|-"};
    }
    void automaticAgent()
    {
        QFETCH(int, agent);
        QFETCH(QList<AgentStatus>, statuses);
        QFETCH(bool, connected);
        QFETCH(bool, online);
        QFETCH(int, state);
        QFETCH(QString, detail);
        QFETCH(QString, action);
        QFETCH(Opt, issue);
        QFETCH(QStringList, rows);
        // The int from the table is cast back to the enum before both calls.
        const auto automatic = AutomaticAgent(agent);
        // The fourth argument stays false throughout, and the card is checked below never to be
        // working in any row.
        const AgentSetupPresentation card = presentation(automatic, statuses, connected, false, online);
        QCOMPARE(int(card.state), state);
        QCOMPARE(card.detail, detail);
        QCOMPARE(card.action ? card.action->title() : QString(), action);
        QCOMPARE(card.issue, issue);
        QVERIFY(!card.isWorking);
        // The rows come from connections, which takes online but not connected, so the same list
        // must come out whether or not the user is signed in.
        QCOMPARE(rowTexts(connections(automatic, statuses, online)), rows);
    }

    void automaticAgentVocabulary()
    {
        // The id list per agent may repeat an id; its length and order are what the comparison
        // fixes.
        QCOMPARE(statusIDs(AutomaticAgent::antigravity), (QStringList{"antigravity", "antigravity"}));
        QCOMPARE(statusIDs(AutomaticAgent::workbuddy), (QStringList{"workbuddy", "workbuddy-code"}));
        // Connection instructions depend on the agent and the row passed in, here an error row per
        // agent.
        QCOMPARE(connectionInstructions(AutomaticAgent::workbuddy, {"Code 终端", Row::error, std::nullopt}),
                 QStringLiteral("请在终端运行 codebuddy，按提示登录。若问题仍在，请按官方安装指南更新 "
                                "codebuddy，再打开原终端。"));
        QCOMPARE(connectionInstructions(AutomaticAgent::antigravity, {"桌面版", Row::error, std::nullopt}),
                 QStringLiteral(
                     "请在 Antigravity 中保存草稿，等当前任务结束后退出并重新打开。Veltrano 会自动连接。"));
        // This agent has two installation links on one host, and the second names a fixed path.
        const auto links = installationLinks(AutomaticAgent::workbuddy);
        QCOMPARE(links.size(), 2);
        QCOMPARE(links[0].url.host(), links[1].url.host());
        QCOMPARE(links[1].url.path(), QStringLiteral("/docs/cli/installation"));
        QCOMPARE(installationURL(Agent::claude).fragment(), QStringLiteral("install-claude-code"));
        QCOMPARE(installationURL(Agent::deepseek).path(), QStringLiteral("/harness/"));
    }

    // A guide is offered only when no card is ready. Install is offered when every card is
    // missing. Configure is offered when a missing card sits beside one whose action needs
    // sign-in. An empty list, or a configuration card whose action is only enableCodex, offers
    // nothing.
    void setupGuide_data()
    {
        QTest::addColumn<QList<AgentSetupPresentation>>("cards");
        QTest::addColumn<std::optional<AgentSetupGuide>>("guide");
        // The missing card carries an install action, the shape the "all missing" row expects.
        const AgentSetupPresentation missing(State::missing, {}, Action::install(Agent::codex));
        QTest::newRow("empty") << QList<AgentSetupPresentation>{} << std::optional<AgentSetupGuide>();
        QTest::newRow("all missing") << QList<AgentSetupPresentation>{missing, missing}
                                     << std::optional(AgentSetupGuide::install);
        QTest::newRow("enable codex only")
            << QList<AgentSetupPresentation>{{State::configuration, {}, Action::Kind::enableCodex}}
            << std::optional<AgentSetupGuide>();
        QTest::newRow("sign-in needed")
            << QList<AgentSetupPresentation>{missing, {State::configuration, {}, Action::Kind::signInClaude}}
            << std::optional(AgentSetupGuide::configure);
        QTest::newRow("one ready") << QList<AgentSetupPresentation>{missing, {State::ready}}
                                   << std::optional<AgentSetupGuide>();
    }
    void setupGuide()
    {
        QFETCH(QList<AgentSetupPresentation>, cards);
        QFETCH(std::optional<AgentSetupGuide>, guide);
        QVERIFY(offerAgentSetupGuide(cards) == guide);
    }

    void preferencesJson_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<AgentLaunchPreferences>("expected");
        // A full record decodes into the four fields in declaration order: preferred, lastOpened,
        // the flag, startup.
        QTest::newRow("all") << QByteArray(R"({"preferred":"claude","lastOpened":"deepseek.desktop",)"
                                           R"("hasStartupPreference":true,"startup":"claude.terminal"})")
                             << true
                             << AgentLaunchPreferences{"claude", "deepseek.desktop", true, "claude.terminal"};
        // JSON null reads as an absent value rather than failing. hasStartupPreference must be
        // present as a real boolean: leaving it out ("only preferred") or writing it as a string
        // makes the decode fail.
        QTest::newRow("nulls read absent") << QByteArray(R"({"preferred":null,"hasStartupPreference":false})")
                                           << true << AgentLaunchPreferences{};
        QTest::newRow("only preferred")
            << QByteArray(R"({"preferred":"claude"})") << false << AgentLaunchPreferences{};
        // A wrong type on any key fails the whole decode rather than dropping that field.
        QTest::newRow("wrong type") << QByteArray(R"({"preferred":3,"hasStartupPreference":true})") << false
                                    << AgentLaunchPreferences{};
        QTest::newRow("flag as string")
            << QByteArray(R"({"hasStartupPreference":"true"})") << false << AgentLaunchPreferences{};
        QTest::newRow("not json") << QByteArray("{") << false << AgentLaunchPreferences{};
        // Only a top-level object decodes; an array fails even though it is valid JSON.
        QTest::newRow("array") << QByteArray("[]") << false << AgentLaunchPreferences{};
        // Text that is not JSON, though Qt's own reader takes it.
        QTest::newRow("unknown escape")
            << QByteArray(R"({"hasStartupPreference":true,"preferred":"cl\qaude"})") << false
            << AgentLaunchPreferences{};
        // These rows require strict JSON. A raw control character inside a string fails, and so
        // does a number with no integer part or no digit after the point.
        QTest::newRow("raw control character")
            << QByteArray("{\"hasStartupPreference\":true,\"preferred\":\"cl\x01"
                          "aude\"}")
            << false << AgentLaunchPreferences{};
        QTest::newRow("number without integer part")
            << QByteArray(R"({"hasStartupPreference":true,"n":.5e1})") << false << AgentLaunchPreferences{};
        QTest::newRow("number ending in a point")
            << QByteArray(R"({"hasStartupPreference":true,"n":5.})") << false << AgentLaunchPreferences{};
    }
    void preferencesJson()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, decodes);
        QFETCH(AgentLaunchPreferences, expected);
        const auto decoded = AgentLaunchPreferences::decode(stored);
        QCOMPARE(decoded.has_value(), decodes);
        if (!decoded)
            return;
        QVERIFY(*decoded == expected);
        // Encoding and then decoding must return the same value for every row that decodes.
        QVERIFY(AgentLaunchPreferences::decode(decoded->encode()) == decoded);
    }

    void preferencesWriteOnlyPresentKeys()
    {
        AgentLaunchPreferences preferences;
        preferences.startup = QStringLiteral("claude.terminal");
        // Clearing the start-up target records that a choice was made (the flag is written true)
        // and drops the stored startup value, so no target remains.
        preferences.configureStartup(std::nullopt);
        QVERIFY(!preferences.startupTarget());
        const QJsonObject object = QJsonDocument::fromJson(preferences.encode()).object();
        // Only keys with a value are written; absent optionals are left out rather than written as
        // null.
        QCOMPARE(object.keys(), QStringList{"hasStartupPreference"});
        QCOMPARE(object.value("hasStartupPreference").toBool(), true);
    }

    void startupTarget_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<Opt>("startup");
        QTest::addColumn<Opt>("expected");
        // A target comes back only when the flag is set and a startup value exists. A codex target
        // is ignored even when chosen.
        QTest::newRow("chosen") << true << Opt("claude.terminal") << Opt("claude.terminal");
        QTest::newRow("codex ignored") << true << Opt("codex.desktop") << Opt();
        QTest::newRow("not chosen") << false << Opt("claude.terminal") << Opt();
        QTest::newRow("none chosen") << true << Opt() << Opt();
    }
    void startupTarget()
    {
        QFETCH(bool, chosen);
        QFETCH(Opt, startup);
        QFETCH(Opt, expected);
        // The positional fields are preferred, lastOpened, hasStartupPreference, startup.
        QCOMPARE((AgentLaunchPreferences{std::nullopt, std::nullopt, chosen, startup}.startupTarget()),
                 expected);
    }

    void selection_data()
    {
        using Candidate = AgentLaunchPreferences::Candidate;
        using Selection = AgentLaunchPreferences::Selection;
        QTest::addColumn<Opt>("preferred");
        QTest::addColumn<Opt>("lastOpened");
        QTest::addColumn<QList<Candidate>>("candidates");
        QTest::addColumn<Selection>("expected");
        const Candidate claude{"claude", {"claude.terminal"}};
        const Candidate deepseek{"deepseek", {"deepseek.desktop", "deepseek.terminal"}};
        const Candidate deepseekNone{"deepseek", {}};
        // Selection order as the rows trace it. The preferred agent's targets come first. Among
        // them, lastOpened wins if it is one of them (deepseek.terminal over deepseek.desktop),
        // otherwise the first target.
        QTest::newRow("preferred beats last opened elsewhere")
            << Opt("claude") << Opt("deepseek.desktop") << QList<Candidate>{claude, deepseek}
            << Selection::open("claude.terminal");
        QTest::newRow("preferred agent's last opened")
            << Opt("deepseek") << Opt("deepseek.terminal") << QList<Candidate>{claude, deepseek}
            << Selection::open("deepseek.terminal");
        // A preferred agent with no targets falls back to lastOpened when another candidate owns
        // it.
        QTest::newRow("preferred without targets falls to last opened")
            << Opt("deepseek") << Opt("claude.terminal") << QList<Candidate>{claude, deepseekNone}
            << Selection::open("claude.terminal");
        // With nothing preferred or remembered, the user chooses, offered the first target of each
        // agent in candidate order.
        QTest::newRow("choose one per agent") << Opt() << Opt() << QList<Candidate>{claude, deepseek}
                                              << Selection::choose({"claude.terminal", "deepseek.desktop"});
        // When only one candidate has targets, it opens directly, even when the preferred agent
        // and lastOpened name nothing present.
        QTest::newRow("single agent")
            << Opt("codex") << Opt("gone.target") << QList<Candidate>{deepseekNone, claude}
            << Selection::open("claude.terminal");
        // No targets anywhere, or no candidates, give a default Selection: neither open nor
        // choose.
        QTest::newRow("no targets") << Opt() << Opt() << QList<Candidate>{deepseekNone} << Selection{};
        QTest::newRow("no candidates") << Opt("claude") << Opt() << QList<Candidate>{} << Selection{};
    }
    void selection()
    {
        using Candidate = AgentLaunchPreferences::Candidate;
        using Selection = AgentLaunchPreferences::Selection;
        QFETCH(Opt, preferred);
        QFETCH(Opt, lastOpened);
        QFETCH(QList<Candidate>, candidates);
        QFETCH(Selection, expected);
        // The start-up fields are fixed off, so only preferred and lastOpened shape the selection.
        const AgentLaunchPreferences preferences{preferred, lastOpened, false, std::nullopt};
        QVERIFY(preferences.selection(candidates) == expected);
    }
};

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is defined in this .cpp.
QTEST_GUILESS_MAIN(AgentVocabularyTest)
#include "tst_agent_vocabulary.moc"
