#pragma once

#include <QLatin1StringView>

namespace veltrano {

// The application itself as a login item: started by the desktop session at every login. Main
// thread only; every call is brief and synchronous.
class LoginItem {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    // The argument a start at login carries, so that the application can tell it from other starts.
    static constexpr QLatin1StringView kLoginSwitch{"--login-item"};

    virtual ~LoginItem() = default;

    virtual Status status() const = 0;
    // Both throw SystemError, whose description says why, when the change cannot be made.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
    // Shows the user where the login items are kept.
    virtual void openSettings() = 0;
};

} // namespace veltrano
