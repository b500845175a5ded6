/*
 * Converts automatic agents to raw words and display names and back. Parsing compares each
 * allAutomaticAgents entry with toString, so a new agent needs the array and both switches.
 */
#include "AutomaticAgent.h"

namespace veltrano {

QString toString(AutomaticAgent agent)
{
    switch (agent) {
    case AutomaticAgent::antigravity: return QStringLiteral("antigravity");
    case AutomaticAgent::workbuddy: return QStringLiteral("workbuddy");
    }
    // Empty only for an out-of-range value.
    return {};
}

std::optional<AutomaticAgent> automaticAgentFromString(const QString &text)
{
    for (AutomaticAgent agent : allAutomaticAgents) {
        if (toString(agent) == text)
            return agent;
    }
    return std::nullopt;
}

QString name(AutomaticAgent agent)
{
    switch (agent) {
    case AutomaticAgent::antigravity: return QStringLiteral("Antigravity");
    case AutomaticAgent::workbuddy: return QStringLiteral("WorkBuddy");
    }
    return {};
}

} // namespace veltrano
