/*
 * Maps each Agent to its id, display label, symbol name and sign-in arguments, and maps an id back
 * by trying each value of allAgents in turn.
 */
#include "Agent.h"

namespace veltrano {

QString toString(Agent agent)
{
    switch (agent) {
    case Agent::codex: return QStringLiteral("codex");
    case Agent::claude: return QStringLiteral("claude");
    case Agent::deepseek: return QStringLiteral("deepseek");
    }
    // Each switch returns for all three values; Q_UNREACHABLE marks the fall-through as
    // impossible, and the return that follows keeps compilers satisfied.
    Q_UNREACHABLE();
    return {};
}

QString label(Agent agent)
{
    switch (agent) {
    case Agent::codex: return QStringLiteral("Codex");
    case Agent::claude: return QStringLiteral("Claude Code");
    case Agent::deepseek: return QStringLiteral("DeepSeek Harness");
    }
    Q_UNREACHABLE();
    return {};
}

QString symbol(Agent agent)
{
    switch (agent) {
    case Agent::codex: return QStringLiteral("chevron.left.forwardslash.chevron.right");
    // Claude and DeepSeek share the terminal symbol.
    case Agent::claude:
    case Agent::deepseek: return QStringLiteral("terminal");
    }
    Q_UNREACHABLE();
    return {};
}

QStringList loginArguments(Agent agent)
{
    switch (agent) {
    case Agent::codex: return {QStringLiteral("login")};
    case Agent::claude: return {QStringLiteral("auth"), QStringLiteral("login")};
    case Agent::deepseek: return {};
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<Agent> agentFromString(const QString &text)
{
    // Matching is exact and case-sensitive, so the label "Codex" gives none.
    for (const Agent agent : allAgents) {
        if (toString(agent) == text)
            return agent;
    }
    return std::nullopt;
}

} // namespace veltrano
