#pragma once

#include "AgentHostSnapshot.h"
#include "app/shell/types/DesktopAgent.h"
#include "shared/Agent.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace veltrano {

// The agent list and every card of it, as pure functions of one snapshot of the host controller.
class AgentCatalogue {
public:
    // One way to open a built-in agent; each test is read afresh from the snapshot.
    struct LaunchAction {
        QString id;
        QString label;
        std::function<QString(const AgentHostSnapshot &)> title;
        std::function<bool(const AgentHostSnapshot &)> installed;
        std::function<bool(const AgentHostSnapshot &)> ready;
    };
    struct Registration {
        Agent agent;
        QList<LaunchAction> actions;
    };

    // Every built-in agent in the order of allAgents (Codex, Claude Code, DeepSeek); Codex has no
    // actions.
    static const QList<Registration> &registry();
    static std::optional<Agent> agentOfAction(const QString &id);

    // Built-in agents, then the automatic agents, then every other agent of the status.
    static QList<DesktopAgent> agents(const AgentHostSnapshot &host);
    static DesktopAgent describe(const Registration &registration, const AgentHostSnapshot &host);
    // Why the phone cannot reach the agents now; none when it can or will shortly.
    static std::optional<QString> deviceConnectionNotice(const AgentHostSnapshot &host);
    static bool hasInstalledTarget(const AgentHostSnapshot &host);
};

} // namespace veltrano
