#pragma once

#include "app/window/types/WindowPage.h"

#include <QString>

#include <optional>

namespace veltrano {

// What fills the main window, tested in this order.
enum class WindowContent { requiredUpdate, waitingForUpdateCheck, signIn, workspace };

struct WindowContentInputs {
    bool updateRequired = false;
    bool updateWaiting = false;
    WindowPage page = WindowPage::connection;
    bool signedIn = false;
    bool logoutNeedsSignIn = false;
    bool switchingAccount = false;
    bool claimPending = false;
};

// The sign-in screen replaces the workspace on the pages that need an account while none is usable.
bool showsWelcome(const WindowContentInputs &inputs);
WindowContent windowContent(const WindowContentInputs &inputs);

// One message under a page: a symbol, the text and how it is drawn.
struct Banner {
    enum class Tone { error, secondary };
    QString symbol;
    QString text;
    Tone tone = Tone::error;

    bool operator==(const Banner &) const = default;
};

struct BannerInputs {
    WindowPage page = WindowPage::connection;
    std::optional<QString> accountError;
    std::optional<QString> accountNotice;
    std::optional<QString> launcherError;
    std::optional<QString> deviceConnectionNotice;
    std::optional<QString> hostProblem;
    std::optional<QString> hostNotice;
};

// The account banner: on the account and connection pages only.
std::optional<Banner> accountBanner(const BannerInputs &inputs);
// The host banner: problems on the connection, agents and settings pages, the host notice on the
// connection page when no problem shows.
std::optional<Banner> hostBanner(const BannerInputs &inputs);

// The page header's title; none on the projects page, which draws its own.
std::optional<QString> pageHeader(WindowPage page);

} // namespace veltrano
