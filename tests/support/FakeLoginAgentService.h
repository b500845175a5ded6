#pragma once

#include "platform/LoginAgentService.h"

#include <optional>

namespace veltrano::test {

// Registration in memory; registering moves to `statusAfterRegister` (enabled, or
// requiresApproval as the user would still have to allow it), or fails.
class FakeLoginAgentService final : public LoginAgentService {
public:
    Status current = Status::notRegistered;
    Status statusAfterRegister = Status::enabled;
    bool registerFails = false;
    // Where a failed registration leaves the status; none: unchanged.
    std::optional<Status> statusAfterFailure;
    bool unregisterFails = false;
    // An enabled registration that another build made: the next status query brings it in line,
    // as the real one rewrites the unit.
    bool outdated = false;
    // A registration, or bringing one in line, that takes this long on `clock` (when one is
    // given); counted at its start.
    Clock *clock = nullptr;
    Duration registerTakes{};
    int registrations = 0;
    int updates = 0;
    int unregistrations = 0;

    QCoro::Task<Status> status(std::stop_token token) override;
    QCoro::Task<void> registerAgent(std::stop_token token) override;
    QCoro::Task<void> unregisterAgent(std::stop_token token) override;
};

} // namespace veltrano::test
