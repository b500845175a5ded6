#pragma once

namespace veltrano {

// The one thing the application delegate runs when start-up has decided.
enum class StartupAction { interactive, login, service, launcher };

} // namespace veltrano
