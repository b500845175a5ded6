#pragma once

#include "StartupAction.h"
#include "StartupOrigin.h"

#include <QString>

#include <optional>

namespace veltrano {

// Merges the launch origin with a launcher URL that may arrive before or after start-up has
// decided: an early URL replaces whatever the origin was, a later one acts at once.
class StartupIntent {
public:
    // Exactly "veltrano://launch": case-sensitive, nothing normalised.
    static bool isLauncherURL(const QString &url);

    // Called once, when launching has finished; later calls answer none.
    std::optional<StartupAction> finish(StartupOrigin origin);
    // Called for each launcher URL.
    std::optional<StartupAction> openLauncher();

    bool finished() const { return m_finished; }
    bool hasColdLink() const { return m_hasColdLink; }

private:
    bool m_finished = false;
    bool m_hasColdLink = false;
};

} // namespace veltrano
