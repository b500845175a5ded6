#pragma once

#include "app/shell/types/AgentRecoveryBackoff.h"
#include "platform/Clock.h"

namespace veltrano {

// When the automatic Claude Code check is due next, and its back-off after failures.
struct ClaudeCheckSchedule {
    Clock::Instant next;
    AgentRecoveryBackoff backoff;
    // Due at once, with the failures forgotten.
    void dueNow(Clock::Instant now)
    {
        next = now;
        backoff = AgentRecoveryBackoff();
    }
};

} // namespace veltrano
