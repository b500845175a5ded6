#include "app/window/core/WindowRules.h"

namespace veltrano {

bool showsWelcome(const WindowContentInputs &inputs)
{
    return requiresSignIn(inputs.page) &&
           (!inputs.signedIn || inputs.logoutNeedsSignIn || inputs.switchingAccount || inputs.claimPending);
}

WindowContent windowContent(const WindowContentInputs &inputs)
{
    if (inputs.updateRequired)
        return WindowContent::requiredUpdate;
    if (inputs.updateWaiting)
        return WindowContent::waitingForUpdateCheck;
    if (showsWelcome(inputs))
        return WindowContent::signIn;
    return WindowContent::workspace;
}

std::optional<Banner> accountBanner(const BannerInputs &inputs)
{
    if (inputs.page != WindowPage::account && inputs.page != WindowPage::connection)
        return std::nullopt;
    if (inputs.accountError)
        return Banner{QStringLiteral("exclamationmark.circle"), *inputs.accountError, Banner::Tone::error};
    if (inputs.accountNotice)
        return Banner{QStringLiteral("info.circle"), *inputs.accountNotice, Banner::Tone::secondary};
    return std::nullopt;
}

std::optional<Banner> hostBanner(const BannerInputs &inputs)
{
    const WindowPage page = inputs.page;
    if (page == WindowPage::account || page == WindowPage::projects || page == WindowPage::about)
        return std::nullopt;
    std::optional<QString> problem;
    if (page == WindowPage::agents)
        problem = inputs.deviceConnectionNotice ? std::nullopt : inputs.launcherError;
    else
        problem = inputs.launcherError ? inputs.launcherError : inputs.hostProblem;
    if (problem)
        return Banner{QStringLiteral("exclamationmark.circle"), *problem, Banner::Tone::error};
    if (page == WindowPage::connection && inputs.hostNotice)
        return Banner{QStringLiteral("checkmark.circle"), *inputs.hostNotice, Banner::Tone::secondary};
    return std::nullopt;
}

std::optional<QString> pageHeader(WindowPage page)
{
    if (page == WindowPage::projects)
        return std::nullopt;
    return title(page);
}

} // namespace veltrano
