/*
 * Maps each DeepSeek Harness profile to three fixed texts (its id, an English label and a
 * connection label) through the one switch in names(), so the three public lookups cannot drift
 * apart. Parsing runs the other way, comparing the text with each id in allDeepSeekProfiles order.
 */
#include "DeepSeekProfile.h"

namespace veltrano {

namespace {
struct ProfileNames {
    const char *id;
    const char *label;
    const char *connectionLabel;
};

ProfileNames names(DeepSeekProfile profile)
{
    switch (profile) {
    case DeepSeekProfile::desktop: return {"desktop", "Desktop", "桌面版"};
    case DeepSeekProfile::web: return {"web", "Web", "网页版"};
    case DeepSeekProfile::headless: return {"headless", "Headless", "命令行"};
    case DeepSeekProfile::acp: return {"acp", "ACP", "编辑器（ACP）"};
    case DeepSeekProfile::sdk: return {"sdk", "SDK", "SDK"};
    case DeepSeekProfile::sdkMinimal: return {"sdk-minimal", "SDK Minimal", "SDK Minimal"};
    }
    // Only a value outside the six enumerators can get here.
    Q_UNREACHABLE();
    return {};
}
} // namespace

QString toString(DeepSeekProfile profile)
{
    return QString::fromUtf8(names(profile).id);
}
QString label(DeepSeekProfile profile)
{
    return QString::fromUtf8(names(profile).label);
}
QString connectionLabel(DeepSeekProfile profile)
{
    return QString::fromUtf8(names(profile).connectionLabel);
}

// Exact, case-sensitive match on the id, so "sdk-minimal" parses but "sdkMinimal" or "SDK" gives
// none.
std::optional<DeepSeekProfile> deepSeekProfileFromString(const QString &text)
{
    for (const DeepSeekProfile profile : allDeepSeekProfiles) {
        if (toString(profile) == text)
            return profile;
    }
    return std::nullopt;
}

} // namespace veltrano
