#pragma once

#include "AgentConnectionEntry.h"
#include "AgentSetupPresentation.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrano {

// One way to open an agent from this computer, as the current state allows it.
struct AgentLaunchTarget {
    QString id;
    QString title;
    QString label;
    bool isAvailable = false;

    bool operator==(const AgentLaunchTarget &) const = default;
};

// One row of the agents page.
struct DesktopAgent {
    QString id;
    QString name;
    QString symbol;
    QList<AgentLaunchTarget> targets;
    AgentSetupPresentation presentation;
    QList<AgentConnectionEntry> connections;

    bool operator==(const DesktopAgent &) const = default;

    // The first available target, else the first one.
    std::optional<AgentLaunchTarget> primaryTarget() const
    {
        for (const AgentLaunchTarget &target : targets) {
            if (target.isAvailable)
                return target;
        }
        if (targets.isEmpty())
            return std::nullopt;
        return targets.first();
    }
};

} // namespace veltrano
