#pragma once

#include "HostLogging.h"
#include "platform/Clock.h"
#include "platform/TaskHandle.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

namespace veltrano {

class HostServiceAccess;

// Agent start-up: once per process, when the main window was seen or the service runs, the
// installed agents are prepared and watched until they settle (or kLimit passes); activation and
// wake look at them again, at most every kRefreshThrottle. Main thread only.
class AgentStartup {
public:
    static constexpr Duration kLimit = std::chrono::seconds(30);
    static constexpr Duration kPoll = std::chrono::milliseconds(500);
    static constexpr Duration kRefreshThrottle = std::chrono::seconds(5);

    // What start-up asks of the agents' own parts.
    class Agents {
    public:
        virtual ~Agents() = default;
        // A check, registration or preparation of some agent is still under way.
        virtual bool areSettling() const = 0;
        // An update the installed version must take ends the watch.
        virtual bool isUpdateRequired() const = 0;
        // The hand-off is switched on at start-up unless the user switched it off.
        virtual bool codexHandoffOptedOut() const = 0;
        // Switched on since the application started (a start-up that follows such a switch leaves it).
        virtual bool codexHandoffSwitchedOn() const = 0;
        virtual void enableCodexHandoff() = 0;
        virtual void refreshCodexDesktopConnection() = 0;
        // Looks at the Codex desktop application again when its next check is due.
        virtual void refreshCodexDesktopWhenDue() = 0;
        virtual void prepareClaudeAutomatically() = 0;
        virtual void recheckClaude() = 0;
        // Asks the running service to reload DeepSeek and prepares it again.
        virtual void refreshDeepSeek() = 0;
    };

    // `host` and `agents` must outlive the part.
    AgentStartup(HostServiceAccess &host, Agents &agents) : m_host(host), m_agents(agents) {}
    AgentStartup(const AgentStartup &) = delete;
    AgentStartup &operator=(const AgentStartup &) = delete;

    bool isOpened() const { return m_opened; }
    bool isChecking() const { return m_checking; }

    // The main window was seen: start-up may begin (on the controller's next reconcile pass).
    void open();
    // From the reconcile pass: begins start-up once its time has come.
    void prepareIfReady();
    void refreshAfterActivationOrWake();
    void refreshInstalledAgents();

private:
    QCoro::Task<void> watch(std::stop_token token);
    bool watchEnds(bool agentPresent, Clock::Instant deadline);
    bool codexIsPresent() const;
    bool anyAgentPresent() const;

    HostServiceAccess &m_host;
    Agents &m_agents;
    bool m_opened = false;
    bool m_checking = true;
    bool m_started = false;                      // once per process
    std::optional<Clock::Instant> m_nextRefresh; // none: due
    TaskHandle m_watch{hostLog(), "agent start-up watch"};
};

} // namespace veltrano
