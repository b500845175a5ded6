/*
 * Drives agent start-up. open() records that the window was seen and asks for a reconcile pass,
 * whose prepareIfReady() does the one-time preparation and launches the watch coroutine. The watch
 * polls every kPoll until watchEnds() finds the agents settled, start-up blocked, or kLimit
 * passed, and then clears m_checking. Activation and wake call the throttled refresh, which
 * forgets cached installations and rechecks each agent. State changes are made inside a scope of
 * the host's changes.
 */
#include "AgentStartup.h"

#include "AgentToolSearch.h"
#include "DeepSeekDesktop.h"
#include "HostServiceAccess.h"
#include "platform/ApplicationRegistry.h"
#include "platform/ChangeBatch.h"
#include "platform/KnownApplications.h"
#include "shared/CodexDesktopInstallation.h"

namespace veltrano {

void AgentStartup::open()
{
    const auto scope = m_host.changes().scope();
    m_host.changes().publish(m_opened, true);
    m_host.reconcileSoon();
}

void AgentStartup::prepareIfReady()
{
    // Start-up waits until either the window has been seen or a service is running.
    if (!m_opened && !m_host.hasService())
        return;
    if (m_started || !m_host.canStart() || m_host.isStopping())
        return;
    const auto scope = m_host.changes().scope();
    // The flag is set before the steps below and never cleared, so later passes stop at the check
    // above even if a step throws.
    m_started = true;
    // The hand-off is switched on only when the user has not opted out, it is not on already, and
    // Codex is found as a tool or as the desktop application.
    if (!m_agents.codexHandoffOptedOut() && !m_agents.codexHandoffSwitchedOn() && codexIsPresent())
        m_agents.enableCodexHandoff();
    // The hand-off may have started the service already.
    m_host.startService();
    m_agents.prepareClaudeAutomatically();
    m_watch.start([this](std::stop_token token) { return watch(std::move(token)); });
}

bool AgentStartup::codexIsPresent() const
{
    const KnownApplications applications(ApplicationRegistry::system(),
                                         {CodexDesktopInstallation::identifier});
    // One search serves both the executable check and the desktop check, so each place is looked
    // at once.
    AgentToolSearch search = m_host.toolSearch(applications);
    return m_host.agentExecutable(Agent::codex, search) || search.codexDesktop();
}

bool AgentStartup::anyAgentPresent() const
{
    const KnownApplications applications(ApplicationRegistry::system(),
                                         {CodexDesktopInstallation::identifier, DeepSeekDesktop::identifier});
    AgentToolSearch search = m_host.toolSearch(applications);
    for (const Agent agent : allAgents) {
        if (m_host.agentExecutable(agent, search))
            return true;
    }
    return search.codexDesktop() || search.deepSeekDesktop();
}

QCoro::Task<void> AgentStartup::watch(std::stop_token token)
{
    // Detected once: the watch only reads in-memory state.
    const bool agentPresent = anyAgentPresent();
    // The deadline is fixed when the watch begins: with kLimit at 30 s and kPoll at 0.5 s, the
    // loop checks about 60 times at most.
    const Clock::Instant deadline = m_host.clock().now() + kLimit;
    {
        const auto scope = m_host.changes().scope();
        m_agents.refreshCodexDesktopConnection();
    }
    for (;;) {
        if (watchEnds(agentPresent, deadline))
            break;
        // Only our destruction cancels the watch.
        co_await m_host.clock().sleep(kPoll, token);
        // Returning here skips the publish below, so a cancelled watch leaves m_checking true.
        if (token.stop_requested())
            co_return;
    }
    const auto scope = m_host.changes().scope();
    // This is reached only when the watch ends on its own; isChecking() then reports false.
    m_host.changes().publish(m_checking, false);
}

bool AgentStartup::watchEnds(bool agentPresent, Clock::Instant deadline)
{
    // A stop that starts the service again only pauses the watch: what the old service reported
    // no longer counts, and the agents settle afresh on the new one.
    const bool restarting = m_host.isRestarting();
    // The watch ends at once when start-up cannot go on or an update is required. A stop that
    // restarts the service does not end it.
    if (!m_host.canStart() || (m_host.isStopping() && !restarting) || m_agents.isUpdateRequired())
        return true;
    const Clock::Instant now = m_host.clock().now();
    {
        const auto scope = m_host.changes().scope();
        m_agents.refreshCodexDesktopWhenDue();
    }
    // With no agent installed there is nothing to wait for, though the due Codex desktop refresh
    // above has still run.
    if (!agentPresent)
        return true;
    if (!restarting) {
        const std::optional<HostStatus> &status = m_host.status();
        // Still settling while any agent part reports work, no status has arrived, the status has
        // no agents section, or the service state is "starting".
        const bool settling = m_agents.areSettling() || !status || !status->agents ||
                              status->state == QLatin1String("starting");
        if (!settling)
            return true;
        if (!m_host.hasService() && m_host.problem())
            return true; // the service has gone with an error
    }
    // During a restart settling is not judged, so only the deadline can end the watch.
    return now >= deadline;
}

void AgentStartup::refreshAfterActivationOrWake()
{
    if (!m_host.canStart() || m_host.isStopping())
        return;
    const Clock::Instant now = m_host.clock().now();
    // m_nextRefresh starts empty, so the first call always runs. After a refresh at t=0, a call at
    // 3 s is skipped and one at 6 s runs.
    if (m_nextRefresh && now < *m_nextRefresh)
        return;
    m_nextRefresh = now + kRefreshThrottle;
    refreshInstalledAgents();
}

void AgentStartup::refreshInstalledAgents()
{
    // The cache is forgotten before the early return, so the next read looks again even when
    // start-up cannot proceed.
    m_host.forgetInstallations();
    if (!m_host.canStart() || m_host.isStopping())
        return;
    const auto scope = m_host.changes().scope();
    if (!m_agents.codexHandoffOptedOut() && codexIsPresent()) {
        // Without the local runtime, Codex being present is enough; with it, the hand-off is
        // enabled only when the service reports codex as "missing".
        if (!m_host.configuration().codexLocalRuntime) {
            m_agents.enableCodexHandoff();
        } else {
            const auto codex = m_host.agentStatus(QStringLiteral("codex"));
            if (codex && codex->status == QLatin1String("missing"))
                m_agents.enableCodexHandoff();
        }
    }
    m_agents.recheckClaude();
    m_agents.refreshDeepSeek();
    m_agents.refreshCodexDesktopConnection();
}

} // namespace veltrano
