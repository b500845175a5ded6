#pragma once

#include <QString>

#include <optional>

namespace veltrano {

// What the Dock launcher's request does: open the window on the connection page (the service
// cannot run), on the agents page (nothing to open), or open the preferred agent.
enum class PreferredAction { configure, manage, launch };

// What the decision reads of the host controller and the agent launcher.
struct PreferredActionFacts {
    bool hasService = false;
    bool canStart = false;
    bool hasInstalledTarget = false;
    bool hasPreferredTarget = false;
    std::optional<QString> statusState; // none: no status read yet
    bool anyTargetAvailable = false;
    bool operator==(const PreferredActionFacts &) const = default;
};

// The first rule that applies.
PreferredAction preferredAction(const PreferredActionFacts &facts);

} // namespace veltrano
