#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <stop_token>

namespace veltrano {

// Asks the user which of several ready agents to open ("选择要打开的 Agent").
class AgentChooser {
public:
    struct Choice {
        QString id;
        QString title; // the agent's name, or the id when no agent has it as its primary target
        bool operator==(const Choice &) const = default;
    };

    virtual ~AgentChooser() = default;
    // The picked id, or none when the user cancelled. A stop closes the question and answers none.
    virtual QCoro::Task<std::optional<QString>> choose(QList<Choice> choices, std::stop_token token) = 0;
};

} // namespace veltrano
