/*
 * Two flags let a launcher URL that arrives before finish() replace the origin, and one that
 * arrives after it act at once.
 */
#include "StartupIntent.h"

namespace veltrano {

bool StartupIntent::isLauncherURL(const QString &url)
{
    return url == QLatin1String("veltrano://launch");
}

std::optional<StartupAction> StartupIntent::finish(StartupOrigin origin)
{
    if (m_finished)
        return std::nullopt;
    m_finished = true;
    if (m_hasColdLink)
        return StartupAction::launcher;
    switch (origin) {
    case StartupOrigin::interactive: return StartupAction::interactive;
    case StartupOrigin::login: return StartupAction::login;
    case StartupOrigin::service: return StartupAction::service;
    case StartupOrigin::url: return std::nullopt; // the URL itself acts, before or after
    }
    return std::nullopt;
}

std::optional<StartupAction> StartupIntent::openLauncher()
{
    if (m_finished)
        return StartupAction::launcher;
    // Kept until finish(), which then answers launcher; several early URLs still give a single
    // action.
    m_hasColdLink = true;
    return std::nullopt;
}

} // namespace veltrano
