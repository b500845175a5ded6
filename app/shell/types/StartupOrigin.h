#pragma once

#include "platform/LaunchEvents.h"

#include <optional>

namespace veltrano {

// How the process was started.
enum class StartupOrigin { interactive, login, service, url };

// From the launch event (none when the launch carried none) and whether the command line holds
// "--start-service". A URL event wins over the switch; the switch over a login item.
StartupOrigin startupOrigin(const std::optional<LaunchEvent> &event, bool serviceOnly);

} // namespace veltrano
