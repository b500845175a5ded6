#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

namespace veltrano {

// The agents that the host service detects and connects by itself.
enum class AutomaticAgent { antigravity, workbuddy };

inline constexpr std::array<AutomaticAgent, 2> allAutomaticAgents{AutomaticAgent::antigravity,
                                                                  AutomaticAgent::workbuddy};

QString toString(AutomaticAgent agent); // its raw value
std::optional<AutomaticAgent> automaticAgentFromString(const QString &text);
QString name(AutomaticAgent agent);

inline size_t qHash(AutomaticAgent agent, size_t seed = 0) noexcept
{
    return ::qHash(int(agent), seed);
}

} // namespace veltrano
