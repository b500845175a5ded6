#pragma once

#include "platform/LoginItem.h"

#include <optional>

namespace veltrano::test {

// A login item in memory: registering moves to `statusAfterRegister` (enabled, or
// requiresApproval as the user would still have to allow it), or fails.
class FakeLoginItem final : public LoginItem {
public:
    Status current = Status::notRegistered;
    Status statusAfterRegister = Status::enabled;
    bool registerFails = false;
    bool unregisterFails = false;
    // Where a failed change leaves the status; none: unchanged.
    std::optional<Status> statusAfterFailure;
    int registrations = 0;
    int unregistrations = 0;
    int settingsOpened = 0;

    Status status() const override { return current; }
    void registerItem() override;
    void unregisterItem() override;
    void openSettings() override { ++settingsOpened; }
};

} // namespace veltrano::test
