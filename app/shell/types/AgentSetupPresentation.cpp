/*
 * Implements the card's next-step actions and the shared card rules. Each factory sets only the
 * payload field of its kind. title maps a kind to button text, and needsStartupSetup maps it to
 * whether the startup guide should offer configuration. Equality compares just the payload of the
 * kind. The static helpers decide the Codex sign-in step, fold connection rows into one card state
 * and reword host texts.
 */
#include "AgentSetupPresentation.h"

#include "AgentConnectionEntry.h"

#include <algorithm>

namespace veltrano {

using Action = AgentSetupPresentation::Action;
using State = AgentSetupPresentation::State;

Action Action::install(Agent agent)
{
    // Other payload fields keep their defaults; equality ignores them for this kind.
    Action action(Kind::install);
    action.agent = agent;
    return action;
}

Action Action::installOptional(AutomaticAgent agent)
{
    Action action(Kind::installOptional);
    action.automatic = agent;
    return action;
}

Action Action::connectionHelp(AutomaticAgent agent)
{
    Action action(Kind::connectionHelp);
    action.automatic = agent;
    return action;
}

Action Action::restartCodex(bool retry)
{
    Action action(Kind::restartCodex);
    action.retry = retry;
    return action;
}

QString Action::title() const
{
    switch (kind) {
    case Kind::install:
    case Kind::installOptional: return QStringLiteral("查看安装方式");
    case Kind::connectionHelp: return QStringLiteral("查看连接方法");
    case Kind::restartCodex: return retry ? QStringLiteral("重试重启") : QStringLiteral("重启 Codex");
    case Kind::signInCodex: return QStringLiteral("登录 Codex");
    case Kind::enableCodex: return QStringLiteral("启用手机连接");
    case Kind::retryCodexPreparation: return QStringLiteral("重试连接");
    case Kind::allowCodex: return QStringLiteral("打开系统设置");
    case Kind::signInClaude: return QStringLiteral("登录 Claude Code");
    case Kind::configureClaude:
    case Kind::configureDeepSeek: return QStringLiteral("启用插件");
    case Kind::enableDeepSeek: return QStringLiteral("恢复连接");
    case Kind::retryDeepSeekPreparation: return QStringLiteral("重试连接");
    }
    // Reached only with a kind outside the enumeration; the return keeps the function well formed.
    Q_UNREACHABLE();
    return {};
}

// Help, install and enable steps report false. The sign-in, restart, retry, permission and plug-in
// steps report true, and offerAgentSetupGuide turns any true into the configure guide.
bool Action::needsStartupSetup() const
{
    switch (kind) {
    case Kind::install:
    case Kind::installOptional:
    case Kind::connectionHelp:
    case Kind::enableCodex:
    case Kind::enableDeepSeek: return false;
    case Kind::restartCodex:
    case Kind::signInCodex:
    case Kind::retryCodexPreparation:
    case Kind::allowCodex:
    case Kind::signInClaude:
    case Kind::configureClaude:
    case Kind::configureDeepSeek:
    case Kind::retryDeepSeekPreparation: return true;
    }
    Q_UNREACHABLE();
    return true;
}

bool Action::operator==(const Action &other) const
{
    if (kind != other.kind)
        return false;
    // Only the kind's own payload counts: two connectionHelp actions with different agent fields
    // but the same automatic agent compare equal.
    switch (kind) {
    case Kind::install: return agent == other.agent;
    case Kind::installOptional:
    case Kind::connectionHelp: return automatic == other.automatic;
    case Kind::restartCodex: return retry == other.retry;
    case Kind::signInCodex:
    case Kind::enableCodex:
    case Kind::retryCodexPreparation:
    case Kind::allowCodex:
    case Kind::signInClaude:
    case Kind::configureClaude:
    case Kind::configureDeepSeek:
    case Kind::enableDeepSeek:
    case Kind::retryDeepSeekPreparation: return true; // no payload
    }
    Q_UNREACHABLE();
    return true;
}

std::optional<Action> AgentSetupPresentation::codexLoginAction(bool attached,
                                                               const std::optional<QString> &status,
                                                               const std::optional<QString> &reason)
{
    if (!attached)
        return std::nullopt;
    // A present reason decides alone, so reason "failed" with status "setup" gives no action.
    // Without a reason only status "setup" signs in, and an absent status does not.
    const bool signIn =
        reason ? *reason == QLatin1String("loginRequired") : status == QStringLiteral("setup");
    return signIn ? std::optional<Action>(Action::Kind::signInCodex) : std::nullopt;
}

std::optional<State> AgentSetupPresentation::aggregate(const QList<AgentConnectionEntry> &entries)
{
    using Row = AgentConnectionEntry::State;
    const auto has = [&entries](Row state) {
        return std::any_of(entries.begin(), entries.end(),
                           [state](const auto &e) { return e.state == state; });
    };
    if (entries.isEmpty())
        return std::nullopt;
    // Any ready row makes the card usable: all ready gives ready, while [ready, error] gives
    // partial.
    if (has(Row::ready)) {
        const bool all =
            std::all_of(entries.begin(), entries.end(), [](const auto &e) { return e.state == Row::ready; });
        return all ? State::ready : State::partial;
    }
    if (has(Row::readonly))
        return State::readOnly;
    // Rows that are neither ready nor readonly give no overall state.
    return std::nullopt;
}

std::optional<QString> AgentSetupPresentation::userMessage(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString message = *text;
    // Each replacement applies to every occurrence, so the host's wording reaches the card in one
    // term.
    message.replace(QStringLiteral("接续"), QStringLiteral("连接"));
    message.replace(QStringLiteral("续接"), QStringLiteral("连接"));
    return message;
}

QString label(State state)
{
    switch (state) {
    case State::ready:
    // Partial shares the ready label; configuration, checking, waiting, offline and failed share
    // the not-connected one.
    case State::partial: return QStringLiteral("手机可用");
    case State::readOnly: return QStringLiteral("仅查看");
    case State::missing: return QStringLiteral("未安装");
    default: return QStringLiteral("未连接");
    }
}

} // namespace veltrano
