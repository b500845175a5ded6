/*
 * Doubles a one-second base per counted failure, capped at 60 s.
 */
#include "AgentRecoveryBackoff.h"

#include <algorithm>
#include <cmath>

namespace veltrano {

std::chrono::milliseconds AgentRecoveryBackoff::nextDelay()
{
    constexpr std::chrono::milliseconds kLongest = std::chrono::seconds(60);
    ++failures;
    // The count is clamped at 6, which already gives 64 s capped to 60, so it stays bounded.
    if (failures >= 7) {
        failures = 6;
        return kLongest;
    }
    const auto delay = std::chrono::milliseconds(std::llround(std::ldexp(1000.0, failures)));
    return std::min(delay, kLongest);
}

} // namespace veltrano
