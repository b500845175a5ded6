#pragma once

#include "platform/Clock.h"
#include "platform/TaskHandle.h"
#include "shared/HostStatus.h"

#include <QString>

#include <functional>
#include <optional>

namespace veltrano {

// The periodic pass over the host service's status file and the controller's other checks: the
// first pass at once, each later one 0.65 s after the previous ended, until cancelled.
class StatusMonitor {
public:
    static constexpr Duration kInterval = std::chrono::milliseconds(650);

    // What a newly read status changes besides itself.
    struct Reaction {
        bool claudeCheckDue = false;         // the first "online": the automatic Claude check at once
        bool claudeFailureCleared = false;   // Claude Code reported ready after a failed setup
        bool codexTerminalLoginDone = false; // Codex reported ready after a sign-in in a terminal
    };

    // `clock` must outlive the monitor.
    explicit StatusMonitor(Clock &clock);

    // Starts the loop; `pass` runs on the main thread and must not destroy the monitor.
    void start(std::function<void()> pass);
    void cancel() { m_task.cancel(); }
    bool isRunning() const { return m_task.isRunning(); }

    // One read of the status file: none when it cannot be read or does not decode (a half-written
    // or foreign file), so that the previous status stays.
    static std::optional<HostStatus> read(const QString &path);
    // Whether `status` has the agent `id` with the status "ready".
    static bool reportsReady(const HostStatus &status, const QString &id);
    // The reactions to `next` replacing `previous` (which differ).
    static Reaction react(const std::optional<HostStatus> &previous, const HostStatus &next,
                          bool claudeSetupFailed, bool codexTerminalLoginOpened);

private:
    QCoro::Task<void> loop(std::function<void()> pass, std::stop_token token);

    Clock &m_clock;
    TaskHandle m_task;
};

} // namespace veltrano
