#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace veltrano {

// The three built-in agents.
enum class Agent { codex, claude, deepseek };

inline constexpr std::array<Agent, 3> allAgents{Agent::codex, Agent::claude, Agent::deepseek};

QString toString(Agent agent); // also its id
QString label(Agent agent);
QString symbol(Agent agent);
// Arguments of the agent's command-line sign-in; empty when it has none.
QStringList loginArguments(Agent agent);
std::optional<Agent> agentFromString(const QString &text);

} // namespace veltrano
