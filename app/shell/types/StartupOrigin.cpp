/*
 * Picks the origin by precedence: URL event, then the service switch, then the login-item flag;
 * with no event only the switch decides.
 */
#include "StartupOrigin.h"

namespace veltrano {

StartupOrigin startupOrigin(const std::optional<LaunchEvent> &event, bool serviceOnly)
{
    if (!event)
        return serviceOnly ? StartupOrigin::service : StartupOrigin::interactive;
    if (event->kind == LaunchEvent::Kind::openUrls)
        return StartupOrigin::url;
    if (serviceOnly)
        return StartupOrigin::service;
    return event->loginItem ? StartupOrigin::login : StartupOrigin::interactive;
}

} // namespace veltrano
