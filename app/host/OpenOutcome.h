#pragma once

namespace veltrano {

// How one request to open an agent ended.
enum class OpenOutcome {
    opened, // the agent (or the terminal that runs it) was asked to open
    failed, // it cannot be opened now; the host's problem says why where there is one
    notYet, // the service restarted meanwhile: ask again once it is back
};

} // namespace veltrano
