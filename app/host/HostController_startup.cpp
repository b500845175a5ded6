#include "HostController.h"

#include "AgentToolSearch.h"
#include "DeepSeekDesktop.h"
#include "platform/ApplicationRegistry.h"
#include "platform/Errors.h"
#include "platform/KnownApplications.h"
#include "shared/CodexDesktopInstallation.h"

namespace veltrano {

void HostController::beginAgentStartup()
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_agentStartupOpened, true);
    reconcileSoon();
}

void HostController::prepareAgentStartupIfReady()
{
    if (!m_agentStartupOpened && !hasService())
        return;
    if (m_agentStartupStarted || !canStart() || isStopping())
        return;
    const auto scope = m_changes.scope();
    m_agentStartupStarted = true;
    if (!codexHandoffOptedOut() && codexIsPresent())
        enableCodexHandoff();
    // The hand-off may have started the service already.
    if (!hasService())
        start();
    m_claude.prepareClaudeAutomatically();
    m_agentStartupWatch.start([this](std::stop_token token) { return checkAgentStartup(std::move(token)); });
}

bool HostController::codexIsPresent() const
{
    const KnownApplications applications(ApplicationRegistry::system(),
                                         {CodexDesktopInstallation::identifier});
    AgentToolSearch search = toolSearch(applications);
    return agentExecutable(Agent::codex, search) || search.codexDesktop();
}

bool HostController::anyAgentPresent() const
{
    const KnownApplications applications(ApplicationRegistry::system(),
                                         {CodexDesktopInstallation::identifier, DeepSeekDesktop::identifier});
    AgentToolSearch search = toolSearch(applications);
    for (const Agent agent : {Agent::codex, Agent::claude, Agent::deepseek}) {
        if (agentExecutable(agent, search))
            return true;
    }
    return search.codexDesktop() || search.deepSeekDesktop();
}

QCoro::Task<void> HostController::checkAgentStartup(std::stop_token token)
{
    // Detected once: the watch only reads in-memory state.
    const bool agentPresent = anyAgentPresent();
    const Clock::Instant deadline = m_clock.now() + kAgentStartupLimit;
    {
        const auto scope = m_changes.scope();
        refreshCodexDesktopConnection();
    }
    for (;;) {
        const bool ends = agentStartupWatchEnds(agentPresent, deadline);
        if (ends)
            break;
        // Only our destruction cancels the watch.
        co_await m_clock.sleep(kAgentStartupPoll, token);
        if (token.stop_requested())
            co_return;
    }
    const auto scope = m_changes.scope();
    m_changes.publish(m_agentStartupChecking, false);
}

bool HostController::agentStartupWatchEnds(bool agentPresent, Clock::Instant deadline)
{
    if (!canStart() || isStopping() || m_updater->isRequired())
        return true;
    const Clock::Instant now = m_clock.now();
    if (now >= m_nextCodexDesktopCheck) {
        const auto scope = m_changes.scope();
        refreshCodexDesktopConnection();
    }
    const bool settling = claudeSetup().isBusy() || !m_status || !m_status->agents ||
                          m_status->state == QLatin1String("starting") ||
                          m_codexDesktopHandoff.kind() == CodexDesktopHandoff::Kind::checking ||
                          m_codexLoginBusy || m_deepSeekPreparation.isPreparing;
    if (!agentPresent || !settling)
        return true;
    if (!hasService() && m_problem)
        return true; // the service has gone with an error
    return now >= deadline;
}

void HostController::refreshAfterActivationOrWake()
{
    if (!canStart() || isStopping())
        return;
    const Clock::Instant now = m_clock.now();
    if (m_nextAgentRefresh && now < *m_nextAgentRefresh)
        return;
    m_nextAgentRefresh = now + kAgentRefreshThrottle;
    refreshInstalledAgents();
}

void HostController::refreshInstalledAgents()
{
    forgetInstallations();
    if (!canStart() || isStopping())
        return;
    const auto scope = m_changes.scope();
    if (!codexHandoffOptedOut() && codexIsPresent()) {
        if (!m_configuration.codexLocalRuntime) {
            enableCodexHandoff();
        } else {
            const auto codex = agentStatus(QStringLiteral("codex"));
            if (codex && codex->status == QLatin1String("missing"))
                enableCodexHandoff();
        }
    }
    recheckClaude();
    if (canPrepareDeepSeek()) {
        m_deepSeekHostReloadPending = true;
        reloadDeepSeekHostIfReady();
    }
    scheduleDeepSeekPreparation(true);
    refreshCodexDesktopConnection();
}

namespace {
constexpr Duration kOptionalCheckLimit = std::chrono::seconds(30);

QString optionalCheckFailure(AutomaticAgent agent)
{
    return QStringLiteral("未能重新检查 ") + name(agent) + QStringLiteral("，请稍后重试。");
}

DesktopHostPipe::Params optionalCheckParams(AutomaticAgent agent)
{
    return DesktopHostPipe::Params{{QStringLiteral("id"), toString(agent)}};
}
} // namespace

void HostController::checkOptionalAgent(AutomaticAgent agent)
{
    if (!canStart() || isStopping() || m_optionalChecks.contains(agent))
        return;
    const auto scope = m_changes.scope();
    if (!hasService())
        start();
    DesktopHostPipe *pipe = m_supervisor.pipe();
    if (!pipe)
        return;
    m_optionalChecks.insert(agent);
    m_changes.mark();
    m_optionalCheckTasks.remove_if([](const TaskHandle &task) { return !task.isRunning(); });
    m_optionalCheckTasks.emplace_back(hostLog(), "optional agent check")
        .start([this, agent, pipe](std::stop_token token) {
            return sendOptionalCheck(agent, pipe, std::move(token));
        });
}

QCoro::Task<void> HostController::sendOptionalCheck(AutomaticAgent agent, DesktopHostPipe *pipe,
                                                    std::stop_token token)
{
    const bool checked = co_await pipe->send(QString::fromLatin1("checkOptionalAgent"),
                                             optionalCheckParams(agent), kOptionalCheckLimit, token);
    if (token.stop_requested())
        co_return;
    const auto scope = m_changes.scope();
    m_optionalChecks.remove(agent);
    m_changes.mark();
    // An answer from an earlier service, or during a stop, is dropped.
    if (m_supervisor.pipe() != pipe || isStopping())
        co_return;
    if (checked)
        readStatus();
    else
        m_changes.publish(m_problem, std::optional<QString>(optionalCheckFailure(agent)));
}

} // namespace veltrano
