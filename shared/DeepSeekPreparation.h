#pragma once

#include <QString>

#include <optional>

namespace veltrano {

// A DeepSeek Harness data directory whose desktop application waits for the user.
struct DeepSeekDesktopGuidance {
    QString home;
    bool needsReplacement = false; // a plug-in already there must be replaced, not added

    bool operator==(const DeepSeekDesktopGuidance &) const = default;
};

// The state of the automatic DeepSeek preparation that the host controller publishes.
struct DeepSeekPreparation {
    bool isPreparing = false;
    std::optional<DeepSeekDesktopGuidance> desktopGuidance;
    std::optional<QString> issue;
    bool canOpenDesktop = false;
    bool hasRuntime = false;
    std::optional<QString> preparedDesktopHome;

    bool desktopPrepared() const { return preparedDesktopHome.has_value(); }
    bool operator==(const DeepSeekPreparation &) const = default;
};

} // namespace veltrano
