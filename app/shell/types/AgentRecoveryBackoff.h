#pragma once

#include <chrono>

namespace veltrano {

// Exponential retry delay: 2, 4, 8, 16, 32, then 60 s for every later failure.
struct AgentRecoveryBackoff {
    int failures = 0;

    AgentRecoveryBackoff() = default;
    explicit AgentRecoveryBackoff(int failures) : failures(failures) {}

    bool operator==(const AgentRecoveryBackoff &) const = default;

    // Counts one more failure and answers the delay before the next attempt.
    std::chrono::milliseconds nextDelay();
};

} // namespace veltrano
