#pragma once

#include <QString>

#include <array>
#include <optional>

namespace veltrano {

// DeepSeek Harness profiles: the ways an agent session can reach DeepSeek Harness.
enum class DeepSeekProfile { desktop, web, headless, acp, sdk, sdkMinimal };

inline constexpr std::array<DeepSeekProfile, 6> allDeepSeekProfiles{
    DeepSeekProfile::desktop, DeepSeekProfile::web, DeepSeekProfile::headless,
    DeepSeekProfile::acp,     DeepSeekProfile::sdk, DeepSeekProfile::sdkMinimal};

QString toString(DeepSeekProfile profile); // also its id
QString label(DeepSeekProfile profile);
QString connectionLabel(DeepSeekProfile profile);
std::optional<DeepSeekProfile> deepSeekProfileFromString(const QString &text);

} // namespace veltrano
