#include "PreferredAction.h"

namespace veltrano {

PreferredAction preferredAction(const PreferredActionFacts &facts)
{
    if (!facts.hasService && !facts.canStart)
        return PreferredAction::configure;
    if (!facts.hasInstalledTarget)
        return PreferredAction::manage;
    if (facts.hasPreferredTarget)
        return PreferredAction::launch;
    // The launch starts the service, or waits inside for its first status.
    if (!facts.hasService)
        return PreferredAction::launch;
    if (!facts.statusState || *facts.statusState == QLatin1String("starting"))
        return PreferredAction::launch;
    if (facts.anyTargetAvailable)
        return PreferredAction::launch;
    return PreferredAction::manage;
}

} // namespace veltrano
