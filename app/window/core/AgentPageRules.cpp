/*
 * Holds the pure rules behind the agents page and its sheets. They decide which menu items a card
 * offers, what a setup action asks of the window, when the start-up guide may be offered and which
 * rows it lists, and the titles of the guide and connection sheets. Each function reads only its
 * arguments and returns values, so AgentSetupDispatcher and the views decide what to apply.
 */
#include "app/window/core/AgentPageRules.h"

#include "app/shell/types/InstallationLinks.h"

namespace veltrano {

bool isBuiltInAgent(const QString &id)
{
    // An id counts as built-in exactly when agentFromString parses it.
    return agentFromString(id).has_value();
}

bool hasAgentMenu(const DesktopAgent &agent)
{
    return isBuiltInAgent(agent.id) || !agent.connections.isEmpty() || !agent.targets.isEmpty();
}

QList<AgentMenuItem> agentMenuItems(const DesktopAgent &agent, const AgentMenuContext &context)
{
    using Kind = AgentMenuItem::Kind;
    // Items are appended in a fixed order: connection details, one launch item per target, the
    // preferred toggle, the Codex opt-out, then command paths.
    QList<AgentMenuItem> items;
    if (!agent.connections.isEmpty())
        items.append({Kind::connectionDetails, QStringLiteral("连接详情…"), true, false, std::nullopt});
    for (const AgentLaunchTarget &target : agent.targets) {
        // Launch items are disabled while a launch or a stop is running, and for targets not
        // marked available. Each launch item carries its target.
        items.append({Kind::launch, target.title,
                      !context.isLaunching && !context.isStopping && target.isAvailable, false, target});
    }
    // Only agents with a primary target can be made the preferred agent; once preferred, the item
    // reads as done and is disabled.
    if (agent.primaryTarget()) {
        const bool preferred = context.preferredAgentID == agent.id;
        items.append({Kind::preferred,
                      preferred ? QStringLiteral("已设为常用 Agent") : QStringLiteral("设为常用 Agent"),
                      !preferred, false, std::nullopt});
    }
    // The Codex opt-out is marked destructive. It appears for the Codex id only with a local
    // runtime or a login problem, and it is disabled while a login is busy.
    if (agent.id == toString(Agent::codex) && (context.codexLocalRuntime || context.hasCodexLoginProblem))
        items.append({Kind::disableCodex, QStringLiteral("停用 Codex 自动接入"), !context.codexLoginBusy,
                      true, std::nullopt});
    if (isBuiltInAgent(agent.id))
        items.append({Kind::commandPaths, QStringLiteral("命令路径设置"), true, false, std::nullopt});
    return items;
}

QString agentMenuAccessibleName(const DesktopAgent &agent)
{
    return agent.name + QStringLiteral(" 更多操作");
}

AgentSetupOutcome agentSetupOutcome(const AgentSetupPresentation::Action &action,
                                    const QList<DesktopAgent> &agents, bool startupGuideOpen)
{
    using Kind = AgentSetupPresentation::Action::Kind;
    using Call = AgentSetupOutcome::Call;
    // Starts with Call::none and every flag off, so each action sets only what it needs.
    AgentSetupOutcome outcome;
    switch (action.kind) {
    case Kind::install:
        outcome.call = Call::openInstallationURL;
        outcome.url = installationURL(action.agent);
        break;
    // installOptional makes no call; it only names the automatic agent for the optional install.
    case Kind::installOptional: outcome.optionalInstallAgent = action.automatic; break;
    case Kind::connectionHelp:
        outcome.setsDetailAgent = true;
        // Looks the agent up by id among the launcher's agents. If none matches, detailAgent stays
        // empty while setsDetailAgent is still true, so the dispatcher clears the sheet's agent.
        for (const DesktopAgent &agent : agents) {
            if (agent.id == toString(action.automatic)) {
                outcome.detailAgent = agent;
                break;
            }
        }
        break;
    case Kind::restartCodex: outcome.call = Call::restartCodexDesktop; break;
    case Kind::signInCodex: outcome.call = Call::signInCodex; break;
    case Kind::enableCodex:
    // Enabling Codex and retrying its preparation share the handoff call, just as signing in to
    // Claude and configuring Claude share configureClaude.
    case Kind::retryCodexPreparation: outcome.call = Call::enableCodexHandoff; break;
    case Kind::allowCodex: outcome.call = Call::openCodexLoginSettings; break;
    case Kind::signInClaude:
    case Kind::configureClaude: outcome.call = Call::configureClaude; break;
    case Kind::configureDeepSeek:
        // While the start-up guide is open, the DeepSeek guidance has to wait for the guide to
        // close; otherwise it is requested directly.
        if (startupGuideOpen)
            outcome.closesGuideThenDeepSeek = true;
        else
            outcome.requestsDeepSeekGuidance = true;
        break;
    case Kind::enableDeepSeek: outcome.call = Call::enableDeepSeek; break;
    case Kind::retryDeepSeekPreparation: outcome.call = Call::retryDeepSeekPreparation; break;
    }
    return outcome;
}

namespace {

QList<AgentSetupPresentation> presentations(const QList<DesktopAgent> &agents)
{
    QList<AgentSetupPresentation> result;
    for (const DesktopAgent &agent : agents)
        result.append(agent.presentation);
    return result;
}

} // namespace

std::optional<AgentSetupGuide> availableStartupAgentGuide(const StartupGuideConditions &conditions,
                                                          const QList<DesktopAgent> &agents)
{
    // Any one of these withholds the guide: it was already evaluated, start-up was not opened or
    // is still checking, the app cannot start, an update blocks interaction or is being shown, or
    // the welcome screen is up.
    if (conditions.didEvaluateAgentGuide || !conditions.agentStartupOpened ||
        conditions.agentStartupChecking || !conditions.canStart || conditions.updateBlocksInteraction ||
        conditions.showingUpdates || conditions.showsWelcome)
        return std::nullopt;
    return offerAgentSetupGuide(presentations(agents));
}

AgentSetupSheetRows agentSetupSheetRows(const QList<DesktopAgent> &agents, AgentSetupGuide initialGuide,
                                        const QSet<QString> &startedActions)
{
    AgentSetupSheetRows result;
    // A guide offered by the agents' current presentations wins. With none offered, the opened
    // guide is kept until some action has started, after which it becomes the configure guide. For
    // example, an install guide where an install button was pressed and nothing is offered any
    // more turns into configure.
    const std::optional<AgentSetupGuide> offered = offerAgentSetupGuide(presentations(agents));
    result.guide =
        offered ? *offered : (startedActions.isEmpty() ? initialGuide : AgentSetupGuide::configure);
    for (const DesktopAgent &agent : agents) {
        // Only built-in agents ever become rows.
        if (!isBuiltInAgent(agent.id))
            continue;
        const AgentSetupPresentation &presentation = agent.presentation;
        // The configure guide lists an agent while it needs start-up setup, or while an action
        // started on it still shows progress. The install guide lists only missing agents.
        const bool listed = result.guide == AgentSetupGuide::configure
                                ? presentation.needsStartupSetup() ||
                                      (startedActions.contains(agent.id) && presentation.showsProgress())
                                : presentation.state == AgentSetupPresentation::State::missing;
        if (listed)
            result.rows.append(agent);
    }
    return result;
}

QString agentSetupGuideTitle(AgentSetupGuide guide)
{
    return guide == AgentSetupGuide::install ? QStringLiteral("安装一个 Agent 开始使用")
                                             : QStringLiteral("完成 Agent 设置");
}

QString agentSetupGuideSubtitle(AgentSetupGuide guide)
{
    return guide == AgentSetupGuide::install ? QStringLiteral("选一个你想在手机上使用的 Agent。")
                                             : QStringLiteral("完成对应操作后，Veltrano 会自动检查。");
}

QString agentSetupGuideSymbol(AgentSetupGuide guide)
{
    return guide == AgentSetupGuide::install ? QStringLiteral("arrow.down.to.line")
                                             : QStringLiteral("slider.horizontal.3");
}

QString agentSetupRowName(const DesktopAgent &agent, AgentSetupGuide guide)
{
    // Only the install guide swaps DeepSeek's name for its full label.
    if (guide == AgentSetupGuide::install && agent.id == toString(Agent::deepseek))
        return label(Agent::deepseek);
    return agent.name;
}

DesktopAgent liveAgent(const QList<DesktopAgent> &agents, const DesktopAgent &selected)
{
    // Matches by id, so the returned copy reflects the launcher's current data; an agent no longer
    // listed falls back to the selection.
    for (const DesktopAgent &agent : agents) {
        if (agent.id == selected.id)
            return agent;
    }
    return selected;
}

QString agentConnectionSheetTitle(const DesktopAgent &agent)
{
    bool failing = false;
    // Becomes true as soon as any connection entry is in the error state.
    for (const AgentConnectionEntry &entry : agent.connections)
        failing = failing || entry.state == AgentConnectionEntry::State::error;
    const bool automatic = automaticAgentFromString(agent.id).has_value();
    // Only automatic agents with a failing connection get the 连接方法 title; every other agent gets
    // 连接详情.
    return agent.name + QLatin1Char(' ') +
           (automatic && failing ? QStringLiteral("连接方法") : QStringLiteral("连接详情"));
}

} // namespace veltrano
