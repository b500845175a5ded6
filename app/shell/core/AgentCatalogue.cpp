/*
 * Turns an AgentHostSnapshot into the DesktopAgent cards the shell shows. agents() walks the
 * static registry, which holds one Registration per Agent with its launch actions, then the
 * automatic agents, then any status entry not yet claimed. describe() settles the missing and
 * not-online cases before any agent-specific logic. For Claude, Codex and DeepSeek, one function
 * builds connection rows and another builds the card. merged() then folds the rows' aggregate
 * state and summaries into the card, keeping the card's action and issue. Apart from the registry,
 * the functions shown keep no state.
 */
#include "AgentCatalogue.h"

#include "app/host/DeepSeekCardState.h"
#include "app/shell/types/AutomaticAgentSetup.h"
#include "shared/DeepSeekProfile.h"

#include <QSet>

#include <algorithm>

namespace veltrano {

namespace {

using State = AgentSetupPresentation::State;
using Action = AgentSetupPresentation::Action;
using Row = AgentConnectionEntry::State;
using Presentation = AgentSetupPresentation;

const QString kMissingDetail = QStringLiteral("安装后，Veltrano 会自动检测。");
const QString kAutoDetect = QStringLiteral("等待自动检测。");

// False when there is no status.
bool isWord(const std::optional<AgentStatus> &status, const char *word)
{
    return status && status->status == QLatin1String(word);
}

bool hasReason(const std::optional<AgentStatus> &status, const char *reason)
{
    // False when there is no status or it carries no reason.
    return status && status->reason == QString::fromLatin1(reason);
}

bool isOnline(const AgentHostSnapshot &host)
{
    // describe() and agents() treat anything short of both conditions as not online.
    return host.canStart && host.connection == Connection::online;
}

std::optional<QString> orNone(const std::optional<QString> &text, const QString &fallback)
{
    // Never answers none: the fallback stands in for a missing text.
    return text ? text : std::optional<QString>(fallback);
}

// ---- Claude Code ----

QList<AgentConnectionEntry> claudeRows(const AgentHostSnapshot &host,
                                       const std::optional<AgentStatus> &status)
{
    using Kind = ClaudeSetup::Kind;
    QList<AgentConnectionEntry> rows;
    // The desktop row is always unsupported.
    if (host.claudeDesktopInstalled)
        rows.append({QStringLiteral("桌面版"), Row::unsupported,
                     QStringLiteral("仅支持计划审批。请在桌面版的 Code 会话中发起计划。")});
    if (host.claudeToolInstalled) {
        // The terminal row is decided in priority order: ready if it can be opened, checking while
        // setup is busy, setup when login is needed or the status says "setup", and error on any
        // failure. Otherwise it is waiting.
        Row state = Row::waiting;
        if (host.canOpenClaude)
            state = Row::ready;
        else if (host.claudeSetup.isBusy())
            state = Row::checking;
        else if (host.claudeLoginNeeded || isWord(status, "setup"))
            state = Row::setup;
        else if (hasReason(status, "failed") || isWord(status, "error") ||
                 host.claudeSetup.kind() == Kind::failed)
            state = Row::error;
        rows.append({QStringLiteral("终端版"), state, std::nullopt});
    }
    return rows;
}

Presentation claudeCard(const AgentHostSnapshot &host, const std::optional<AgentStatus> &status)
{
    using Kind = ClaudeSetup::Kind;
    // A missing command-line tool overrides every other signal.
    if (!host.claudeToolInstalled)
        return {State::configuration, QStringLiteral("安装 Claude Code 命令行后可配置手机连接。"),
                Action::install(Agent::claude)};
    // Login can be flagged by the snapshot or by the status reason. The flag chooses which action
    // the setup and failed cards offer.
    const bool loginNeeded = host.claudeLoginNeeded || hasReason(status, "loginRequired");
    const Action signIn = loginNeeded ? Action::Kind::signInClaude : Action::Kind::configureClaude;
    switch (host.claudeSetup.kind()) {
    case Kind::idle:
        // In idle, the snapshot outranks the status: being openable beats needing login, and
        // needing login beats any status word.
        if (host.canOpenClaude)
            return {State::ready};
        if (loginNeeded)
            return {State::configuration, QStringLiteral("Claude Code 需要登录。"),
                    Action::Kind::signInClaude};
        if (!status)
            return {State::waiting, QStringLiteral("等待 Claude Code 连接。")};
        // A "setup" status seen during the startup checks shows as checking instead of asking the
        // user to act.
        if (isWord(status, "setup") && host.agentStartupChecking)
            return {State::checking, QStringLiteral("正在检查 Claude Code 插件。")};
        if (isWord(status, "setup"))
            return {State::configuration,
                    *orNone(Presentation::userMessage(status->message),
                            QStringLiteral("需要启用 Claude Code 插件。")),
                    signIn};
        if (hasReason(status, "failed") || isWord(status, "error"))
            return {
                State::failed,
                {},
                signIn,
                orNone(Presentation::userMessage(status->message), QStringLiteral("Claude Code 连接失败。"))};
        return {State::waiting, QStringLiteral("等待 Claude Code 连接。")};
    case Kind::updating: return {State::checking, QStringLiteral("正在检查 Claude Code 插件更新。")};
    case Kind::installing: return {State::checking, QStringLiteral("正在配置 Claude Code 插件。")};
    case Kind::signingIn: return {State::checking, QStringLiteral("请在 Claude Code 的登录窗口完成授权。")};
    case Kind::failed:
        // The failed card carries the setup's own message rather than the status message.
        return {State::failed, {}, signIn, Presentation::userMessage(host.claudeSetup.message())};
    }
    // Reached only for a kind value outside the enumerators.
    return {State::waiting};
}

// ---- Codex ----

bool codexAttached(const AgentHostSnapshot &host)
{
    // Attached means the status reports the local runtime as exactly true and also gives a socket
    // path.
    return host.status && host.status->codexLocalRuntime == true && host.status->codexSocketPath.has_value();
}

std::optional<QString> statusWord(const std::optional<AgentStatus> &status)
{
    return status ? std::optional<QString>(status->status) : std::nullopt;
}

std::optional<QString> reasonOf(const std::optional<AgentStatus> &status)
{
    return status ? status->reason : std::nullopt;
}

QList<AgentConnectionEntry> codexConnections(const AgentHostSnapshot &host,
                                             const std::optional<AgentStatus> &status)
{
    using Handoff = CodexDesktopHandoff::Kind;
    QList<AgentConnectionEntry> rows;
    if (host.codexDesktopInstalled) {
        AgentConnectionEntry row{QStringLiteral("桌面版"), Row::waiting, std::nullopt};
        switch (host.codexDesktopHandoff.kind()) {
        case Handoff::unavailable:
            // For an unavailable handoff, the reasons are tried in this order: an unsupported or
            // unverified desktop, then a pending login approval, then a login problem. With none
            // of them, the row stays waiting without a message.
            if (host.codexLoginState == CodexLoginState::State::unsupportedDesktop ||
                host.codexLoginState == CodexLoginState::State::desktopUnverified)
                row = {row.id, Row::unsupported, QStringLiteral("此版本的 Codex 桌面版尚未验证手机连接。")};
            else if (host.codexLoginApprovalNeeded)
                row = {row.id, Row::setup, QStringLiteral("请在系统设置中允许 Veltrano 的后台登录项。")};
            else if (host.codexLoginProblem)
                row = {row.id, Row::error, host.codexLoginProblem};
            break;
        case Handoff::checking:
        case Handoff::restarting:
        case Handoff::checkingAfterRestart: row.state = Row::checking; break;
        case Handoff::prepared: row.message = QStringLiteral("下次打开 Codex 时会自动连接。"); break;
        case Handoff::needsRestart:
            row.message = QStringLiteral("请先保存草稿、完成任务，再重启 Codex。");
            break;
        case Handoff::ready: row.state = Row::ready; break;
        case Handoff::failed: row = {row.id, Row::error, host.codexDesktopHandoff.message()}; break;
        }
        rows.append(row);
    }
    if (host.codexToolInstalled) {
        const bool attached = codexAttached(host);
        AgentConnectionEntry row{QStringLiteral("终端版"), Row::waiting, std::nullopt};
        // Ready needs both the attachment and a "ready" status. Otherwise codexLoginAction decides
        // whether the row asks for sign-in.
        if (attached && isWord(status, "ready"))
            row.state = Row::ready;
        else if (Presentation::codexLoginAction(attached, statusWord(status), reasonOf(status)))
            row = {row.id, Row::setup, QStringLiteral("Codex 需要登录。")};
        else if (status && (hasReason(status, "failed") || isWord(status, "error")))
            row.state = Row::error;
        rows.append(row);
    }
    return rows;
}

Presentation codexCard(const AgentHostSnapshot &host, const std::optional<AgentStatus> &status)
{
    using Handoff = CodexDesktopHandoff::Kind;
    using Terminal = CodexTerminalLogin::Kind;
    const bool attached = codexAttached(host);
    // A login action outranks every later check. The terminal login's progress then chooses the
    // card. Without the command-line tool, the card has text but no action.
    if (const auto action = Presentation::codexLoginAction(attached, statusWord(status), reasonOf(status))) {
        if (!host.codexToolInstalled)
            return {State::configuration, QStringLiteral("请在 Codex 中登录。")};
        switch (host.codexTerminalLogin.kind()) {
        case Terminal::opening: return {State::checking, QStringLiteral("正在打开 Codex 登录终端。")};
        case Terminal::opened:
            return {State::configuration, QStringLiteral("请在终端完成 Codex 登录，Veltrano 会自动连接。"),
                    action};
        case Terminal::failed: return {State::failed, {}, action, host.codexTerminalLogin.message()};
        case Terminal::idle: return {State::configuration, QStringLiteral("Codex 需要登录。"), action};
        }
    }
    // After login, the checks run in this order: approval, preparation busy, login problem, login
    // state unavailable, runtime disabled, status failure. Only then does the desktop handoff
    // decide.
    if (host.codexLoginApprovalNeeded)
        return {State::configuration, QStringLiteral("请在系统设置中允许 Veltrano 的后台登录项。"),
                Action::Kind::allowCodex};
    // During startup checks, a runtime not yet enabled shows as checking rather than offering the
    // enable action.
    if (host.codexLoginBusy || (host.agentStartupChecking && !host.codexLocalRuntimeEnabled))
        return {State::checking, QStringLiteral("正在准备 Codex 连接。")};
    if (host.codexLoginProblem)
        return {State::failed,
                {},
                Action::Kind::retryCodexPreparation,
                Presentation::userMessage(host.codexLoginProblem)};
    if (host.codexLoginState == CodexLoginState::State::unavailable)
        return {State::failed,
                {},
                Action::Kind::retryCodexPreparation,
                QStringLiteral("未能准备 Codex 桌面连接。")};
    if (!host.codexLocalRuntimeEnabled)
        return {State::configuration, QStringLiteral("配置后可在手机使用 Codex。"),
                Action::Kind::enableCodex};
    if (hasReason(status, "failed") || isWord(status, "error"))
        return {State::failed,
                {},
                std::nullopt,
                orNone(Presentation::userMessage(status->message), QStringLiteral("Codex 连接失败。"))};
    switch (host.codexDesktopHandoff.kind()) {
    case Handoff::unavailable:
    case Handoff::ready:
        // Both an unavailable and a ready handoff fall back on the terminal's attachment.
        if (attached && isWord(status, "ready"))
            return {State::ready};
        return {State::waiting, QStringLiteral("等待 Codex 连接。")};
    case Handoff::prepared: return {State::waiting, QStringLiteral("下次打开 Codex 时会自动连接桌面版。")};
    case Handoff::needsRestart:
        // A restart is offered only when one is possible. Otherwise the card shows checking.
        if (host.canRestartCodexDesktop)
            return {State::configuration, QStringLiteral("请先保存草稿、完成任务，再重启 Codex。"),
                    Action::restartCodex(false)};
        return {State::checking, QStringLiteral("正在连接 Codex。")};
    case Handoff::checking: return {State::checking, QStringLiteral("正在连接 Codex。")};
    case Handoff::restarting: return {State::checking, QStringLiteral("正在退出 Codex，退出后会自动打开。")};
    case Handoff::checkingAfterRestart:
        return {State::checking, QStringLiteral("Codex 已重新打开，正在确认手机是否可用。")};
    case Handoff::failed:
        return {State::failed,
                {},
                host.canRestartCodexDesktop ? std::optional<Action>(Action::restartCodex(true))
                                            : std::nullopt,
                host.codexDesktopHandoff.message()};
    }
    return {State::waiting};
}

// ---- DeepSeek ----

std::optional<DeepSeekProfileStatus> firstProfile(const std::optional<AgentStatus> &status,
                                                  DeepSeekProfile profile)
{
    // The first entry whose id matches the profile's string wins, and later duplicates are
    // ignored.
    if (!status || !status->profiles)
        return std::nullopt;
    for (const DeepSeekProfileStatus &entry : *status->profiles) {
        if (entry.id == toString(profile))
            return entry;
    }
    return std::nullopt;
}

bool isOneOfWords(const QString &word, std::initializer_list<const char *> words)
{
    return std::any_of(words.begin(), words.end(),
                       [&word](const char *w) { return word == QLatin1String(w); });
}

QList<AgentConnectionEntry> deepSeekConnections(const AgentHostSnapshot &host,
                                                const std::optional<AgentStatus> &status)
{
    QList<AgentConnectionEntry> rows;
    if (!host.deepseekEnabled)
        return rows;
    for (DeepSeekProfile profile : allDeepSeekProfiles) {
        const auto entry = firstProfile(status, profile);
        if (!entry)
            continue;
        // A profile counts as reported when it is marked installed or its status is "ready" or
        // "wakeable".
        const bool reported = entry->installed == true || isOneOfWords(entry->status, {"ready", "wakeable"});
        bool shown = false;
        // Desktop appears when the desktop app is installed or the profile is reported. Web and
        // headless appear when the tool is installed or the profile is reported. Any other profile
        // relies on its entry alone: installed true, or no installed flag with a ready, wakeable
        // or readonly status. An explicit false hides it.
        switch (profile) {
        case DeepSeekProfile::desktop: shown = host.deepSeekDesktopInstalled || reported; break;
        case DeepSeekProfile::web:
        case DeepSeekProfile::headless: shown = host.deepseekToolInstalled || reported; break;
        default:
            shown = entry->installed == true ||
                    (!entry->installed && isOneOfWords(entry->status, {"ready", "wakeable", "readonly"}));
        }
        if (!shown)
            continue;
        // AgentConnectionEntry::profile may decline to build a row, and that profile is then
        // skipped.
        if (const auto row = AgentConnectionEntry::profile(*entry, connectionLabel(profile)))
            rows.append(*row);
    }
    return rows;
}

Presentation deepSeekPresentation(const AgentHostSnapshot &host, const std::optional<AgentStatus> &status,
                                  const QList<AgentConnectionEntry> &rows)
{
    // The status's message is used only when the status is "offline" and has no profiles.
    const std::optional<QString> offlineMessage =
        isWord(status, "offline") && !status->profiles ? status->message : std::nullopt;
    const QStringList desktopLabels{connectionLabel(DeepSeekProfile::desktop),
                                    connectionLabel(DeepSeekProfile::web),
                                    connectionLabel(DeepSeekProfile::headless)};
    // Finds the first error among the desktop, web and headless rows. The card prefers the retry
    // problem's text over a generic message naming that row.
    const auto desktopError = std::find_if(rows.begin(), rows.end(), [&desktopLabels](const auto &row) {
        return row.state == Row::error && desktopLabels.contains(row.id);
    });
    // Preparation in progress outranks everything, including row errors.
    if (host.deepSeekPreparation.isPreparing || host.deepseekPluginBusy || host.deepSeekRetrying)
        return {State::checking, QStringLiteral("正在准备 DeepSeek 连接。")};
    if (desktopError != rows.end())
        return {State::failed,
                {},
                Action::Kind::retryDeepSeekPreparation,
                orNone(host.deepSeekRetryProblem, desktopError->id + QStringLiteral("连接失败。"))};

    DeepSeekCardState::Inputs inputs;
    inputs.signedIn = host.isAccountConnected;
    inputs.paused = host.isPaused;
    inputs.enabled = host.deepseekEnabled;
    // Preparing is passed as false because that case has already returned above.
    inputs.preparing = false;
    inputs.hasRuntime = host.deepSeekPreparation.hasRuntime;
    inputs.desktopPrepared = host.deepSeekPreparation.desktopPrepared();
    // An offline message suppresses the desktop guidance and becomes the issue in place of the
    // preparation's own issue.
    inputs.needsDesktop = !offlineMessage && host.deepSeekPreparation.desktopGuidance.has_value();
    inputs.issue = offlineMessage ? offlineMessage : host.deepSeekPreparation.issue;
    inputs.profiles = status && status->profiles ? *status->profiles : QList<DeepSeekProfileStatus>();
    const DeepSeekCardState card(inputs);
    switch (card.kind()) {
    case DeepSeekCardState::Kind::desktopPending:
        return {State::configuration, QStringLiteral("需要在 DeepSeek 中启用插件。"),
                Action::Kind::configureDeepSeek};
    case DeepSeekCardState::Kind::failed:
        return {State::failed,
                {},
                Action::Kind::retryDeepSeekPreparation,
                Presentation::userMessage(card.message())};
    case DeepSeekCardState::Kind::stopped:
        return {State::configuration, QStringLiteral("手机连接已停用。"), Action::Kind::enableDeepSeek};
    default: break;
    }
    // When the card state decides nothing, the rows do: any error fails the card, then any ready
    // or read-only row makes it ready, then the first waiting or setup row supplies the text.
    for (const AgentConnectionEntry &row : rows) {
        if (row.state == Row::error)
            return {State::failed, {}, std::nullopt, row.explanation()};
    }
    if (std::any_of(rows.begin(), rows.end(),
                    [](const auto &row) { return row.state == Row::ready || row.state == Row::readonly; }))
        return {State::ready};
    for (const AgentConnectionEntry &row : rows) {
        if (row.state == Row::waiting || row.state == Row::setup)
            return {row.state == Row::setup ? State::configuration : State::waiting,
                    row.explanation().value_or(QString())};
    }
    return {State::waiting, QStringLiteral("等待 DeepSeek 连接。")};
}

// The rows merged into the card: their overall state and summaries, the card's own step kept.
Presentation merged(const Presentation &card, const QList<AgentConnectionEntry> &rows)
{
    // With no aggregate state from the rows, the card is returned unchanged.
    const auto state = Presentation::aggregate(rows);
    if (!state)
        return card;
    QStringList summaries;
    bool wakeable = false;
    for (const AgentConnectionEntry &row : rows) {
        summaries.append(row.summary());
        // The wakeable note is appended once, however many ready rows carry it.
        wakeable =
            wakeable || (row.state == Row::ready && row.message == AgentConnectionEntry::wakeableMessage);
    }
    QStringList parts{summaries.join(QStringLiteral(" · "))};
    if (wakeable)
        parts.append(AgentConnectionEntry::wakeableMessage);
    // The parts are the joined summaries, the wakeable note and the card's detail. Empty parts are
    // dropped so that separators never double. For example, summaries A and B with an empty detail
    // give "A · B".
    parts.append(card.detail);
    parts.removeAll(QString());
    // The rows' state replaces the card's state. The action, the issue and the progress flag come
    // from the card.
    return {*state, parts.join(QStringLiteral(" · ")), card.action, card.issue, card.showsProgress()};
}

bool presentByProfile(const std::optional<AgentStatus> &status)
{
    if (!status || !status->profiles)
        return false;
    return std::any_of(
        status->profiles->begin(), status->profiles->end(), [](const DeepSeekProfileStatus &entry) {
            // The same presence rule as the default case in deepSeekConnections, applied to any
            // profile.
            return entry.installed == true ||
                   (!entry.installed && isOneOfWords(entry.status, {"ready", "wakeable", "readonly"}));
        });
}

bool desktopInstalled(Agent agent, const AgentHostSnapshot &host)
{
    switch (agent) {
    case Agent::codex: return host.codexDesktopInstalled;
    case Agent::claude: return host.claudeDesktopInstalled;
    case Agent::deepseek: return host.deepSeekDesktopInstalled;
    }
    return false;
}

// The card of an automatic or unknown agent while the phone connection is not up.
Presentation notOnlineCard(const AgentHostSnapshot &host)
{
    // Uses the same conditions as deviceConnectionNotice, but yields a card. Outside them, the
    // card waits for automatic detection.
    const bool offline = !host.isAccountConnected || host.isPaused ||
                         host.connection == Connection::offline || host.connection == Connection::error ||
                         (host.connection == Connection::stopped && !host.agentStartupChecking);
    return offline ? Presentation(State::offline) : Presentation(State::waiting, kAutoDetect);
}

Presentation unknownAgentCard(const AgentStatus &status)
{
    // An unknown agent's status word is mapped directly. Any other word waits for automatic
    // detection.
    if (status.status == QLatin1String("ready"))
        return {State::ready};
    if (status.status == QLatin1String("wakeable"))
        return {State::ready, AgentConnectionEntry::wakeableMessage};
    if (status.status == QLatin1String("readonly"))
        return {State::readOnly};
    if (status.status == QLatin1String("setup"))
        return {State::configuration, Presentation::userMessage(status.message).value_or(QString())};
    return {State::waiting, kAutoDetect};
}

QString openDeepSeekTitle(const AgentHostSnapshot &host)
{
    return host.deepSeekPreparation.desktopGuidance ? QStringLiteral("完成 DeepSeek 连接")
                                                    : QStringLiteral("打开 DeepSeek");
}

QList<AgentCatalogue::LaunchAction> launchActions(Agent agent)
{
    // Codex has no launch targets. Each action gives an id, a label, a title function, an install
    // test and a readiness test.
    switch (agent) {
    case Agent::codex: return {};
    case Agent::claude:
        return {{QStringLiteral("claude.terminal"), QStringLiteral("Claude Code · 终端"),
                 [](const AgentHostSnapshot &) { return QStringLiteral("打开终端"); },
                 [](const AgentHostSnapshot &h) { return h.claudeToolInstalled; },
                 [](const AgentHostSnapshot &h) { return h.canOpenClaude; }}};
    case Agent::deepseek:
        return {{QStringLiteral("deepseek.desktop"), QStringLiteral("DeepSeek · 桌面"), openDeepSeekTitle,
                 [](const AgentHostSnapshot &h) { return h.deepSeekDesktopInstalled; },
                 [](const AgentHostSnapshot &h) {
                     return h.deepseekEnabled && (h.deepSeekPreparation.canOpenDesktop ||
                                                  h.deepSeekPreparation.desktopGuidance.has_value());
                 }},
                {QStringLiteral("deepseek.terminal"), QStringLiteral("DeepSeek · 共享终端"),
                 [](const AgentHostSnapshot &) { return QStringLiteral("共享终端"); },
                 [](const AgentHostSnapshot &h) { return h.deepseekToolInstalled; },
                 [](const AgentHostSnapshot &h) {
                     return h.deepseekEnabled && isWord(h.agentStatus(toString(Agent::deepseek)), "ready");
                 }}};
    }
    // Reached only for an Agent value outside the enumerators. The return satisfies the compiler.
    Q_UNREACHABLE();
    return {};
}

// DeepSeek's card is named shorter than its label.
QString cardName(Agent agent)
{
    switch (agent) {
    case Agent::codex:
    case Agent::claude: return label(agent);
    case Agent::deepseek: return QStringLiteral("DeepSeek");
    }
    Q_UNREACHABLE();
    return {};
}

// Whether the agent lets its targets open now; each target asks its own test besides.
bool opensTargets(Agent agent, const AgentHostSnapshot &host, const std::optional<AgentStatus> &status)
{
    switch (agent) {
    // Codex needs a "ready" status. DeepSeek leaves the decision to each target's own test.
    case Agent::codex: return isWord(status, "ready");
    case Agent::claude: return host.canOpenClaude;
    case Agent::deepseek: return true;
    }
    Q_UNREACHABLE();
    return false;
}

} // namespace

const QList<AgentCatalogue::Registration> &AgentCatalogue::registry()
{
    // Built once, on first use, in the order of allAgents.
    static const QList<Registration> list = [] {
        QList<Registration> registrations;
        for (const Agent agent : allAgents)
            registrations.append({agent, launchActions(agent)});
        return registrations;
    }();
    return list;
}

std::optional<Agent> AgentCatalogue::agentOfAction(const QString &id)
{
    // The first registration holding the id wins.
    for (const Registration &registration : registry()) {
        for (const LaunchAction &action : registration.actions) {
            if (action.id == id)
                return registration.agent;
        }
    }
    return std::nullopt;
}

bool AgentCatalogue::hasInstalledTarget(const AgentHostSnapshot &host)
{
    for (const Registration &registration : registry()) {
        for (const LaunchAction &action : registration.actions) {
            if (action.installed(host))
                return true;
        }
    }
    return false;
}

std::optional<QString> AgentCatalogue::deviceConnectionNotice(const AgentHostSnapshot &host)
{
    // The notices apply in priority order: signed out, paused, then a connection that is offline,
    // in error, or stopped outside the startup checks.
    if (!host.isAccountConnected)
        return QStringLiteral("登录 Veltrano 后可在手机使用 Agent。");
    if (host.isPaused)
        return QStringLiteral("手机连接已暂停。");
    if (host.connection == Connection::offline || host.connection == Connection::error ||
        (host.connection == Connection::stopped && !host.agentStartupChecking))
        return QStringLiteral("这台电脑未连接到 Veltrano。");
    return std::nullopt;
}

DesktopAgent AgentCatalogue::describe(const Registration &registration, const AgentHostSnapshot &host)
{
    const Agent agent = registration.agent;
    const std::optional<AgentStatus> status = host.agentStatus(toString(agent));
    DesktopAgent result;
    result.id = toString(agent);
    result.name = cardName(agent);
    result.symbol = symbol(agent);

    // A target is listed when it is installed. It can be opened only when both the agent and the
    // target itself are ready.
    const bool ready = opensTargets(agent, host, status);
    for (const LaunchAction &action : registration.actions) {
        if (action.installed(host))
            result.targets.append({action.id, action.title(host), action.label, ready && action.ready(host)});
    }

    // An agent is missing only when no profile, no installed tool and no desktop app says
    // otherwise.
    if (!presentByProfile(status) && !host.agentIsInstalled(agent) && !desktopInstalled(agent, host)) {
        result.presentation = {State::missing, kMissingDetail, Action::install(agent)};
        return result;
    }
    // Not online: the card is offline when there is a notice, otherwise waiting, and it has no
    // connection rows.
    if (!isOnline(host)) {
        result.presentation = deviceConnectionNotice(host) ? Presentation(State::offline)
                                                           : Presentation(State::waiting, kAutoDetect);
        return result;
    }
    Presentation card;
    switch (agent) {
    case Agent::claude:
        result.connections = claudeRows(host, status);
        card = claudeCard(host, status);
        break;
    case Agent::codex:
        result.connections = codexConnections(host, status);
        card = codexCard(host, status);
        break;
    case Agent::deepseek:
        result.connections = deepSeekConnections(host, status);
        card = deepSeekPresentation(host, status, result.connections);
        break;
    }
    result.presentation = merged(card, result.connections);
    return result;
}

QList<DesktopAgent> AgentCatalogue::agents(const AgentHostSnapshot &host)
{
    QList<DesktopAgent> list;
    // Ids already claimed by registered and automatic agents, so the final loop adds no
    // duplicates.
    QSet<QString> known;
    for (const Registration &registration : registry()) {
        list.append(describe(registration, host));
        known.insert(list.last().id);
    }
    const QList<AgentStatus> statuses = host.statusList();
    const bool online = isOnline(host);
    for (AutomaticAgent automatic : allAutomaticAgents) {
        Presentation card = presentation(automatic, statuses, host.isAccountConnected, host.isPaused, online);
        // Offline replaces every automatic card except missing.
        if (!online && card.state != State::missing)
            card = notOnlineCard(host);
        list.append({toString(automatic),
                     name(automatic),
                     symbol(automatic),
                     {},
                     card,
                     connections(automatic, statuses, online)});
        // An automatic agent can claim several status ids.
        for (const QString &id : statusIDs(automatic))
            known.insert(id);
    }
    for (const AgentStatus &status : statuses) {
        if (known.contains(status.id))
            continue;
        // An unclaimed status becomes its own card with the terminal symbol and no targets or
        // rows.
        list.append({status.id,
                     status.name,
                     QStringLiteral("terminal"),
                     {},
                     online ? unknownAgentCard(status) : Presentation(State::offline),
                     {}});
    }
    return list;
}

} // namespace veltrano
