/*
 * Copies the host controller's state into plain values, so the agent catalogue's rules read one
 * fixed picture per call instead of querying the live controller. of() reads each controller
 * getter once, at the moment it runs. The lookup methods only search the copied status. Later
 * changes on the controller never reach a snapshot that has already been taken.
 */
#include "AgentHostSnapshot.h"

#include "app/host/HostController.h"

namespace veltrano {

std::optional<AgentStatus> AgentHostSnapshot::agentStatus(const QString &id) const
{
    // While no service runs, while it stops, or when the status has no agent list, the answer is
    // none even if a status is still held. statusList applies none of these checks.
    if (!hasService || isStopping || !status || !status->agents)
        return std::nullopt;
    // Linear search by id. The first agent with a matching id wins, so a duplicate id later in the
    // list is never returned.
    for (const AgentStatus &agent : *status->agents) {
        if (agent.id == id)
            return agent;
    }
    return std::nullopt;
}

bool AgentHostSnapshot::agentIsInstalled(Agent agent) const
{
    switch (agent) {
    case Agent::codex: return codexToolInstalled;
    case Agent::claude: return claudeToolInstalled;
    case Agent::deepseek: return deepseekToolInstalled;
    }
    // Reached only when the enum holds a value outside its three enumerators, and then it answers
    // false.
    return false;
}

QList<AgentStatus> AgentHostSnapshot::statusList() const
{
    // Empty both when no status is held and when the status carries no agent list.
    return status && status->agents ? *status->agents : QList<AgentStatus>();
}

AgentHostSnapshot AgentHostSnapshot::of(const HostController &controller)
{
    // Every value comes from the controller at this one moment. Two snapshots taken at different
    // times can disagree.
    AgentHostSnapshot s;
    s.hasService = controller.hasService();
    s.isStopping = controller.isStopping();
    s.isRestarting = controller.isRestarting();
    s.updateRequired = controller.updater().isRequired();
    s.problem = controller.problem();
    s.status = controller.status();
    s.connection = controller.connection();
    s.canStart = controller.canStart();
    s.isAccountConnected = controller.isAccountConnected();
    s.isPaused = controller.isPaused();
    s.agentStartupChecking = controller.agentStartupChecking();
    s.codexLocalRuntimeEnabled = controller.configuration().codexLocalRuntime;
    s.deepseekEnabled = controller.configuration().deepseekEnabled;

    // Kept by the controller between status passes and changes: the agents page reads often.
    const AgentInstallations &installed = controller.installations();
    // These are the controller's cached installation results, so a snapshot shows only what the
    // last installation check found.
    s.codexToolInstalled = installed.codexTool;
    s.claudeToolInstalled = installed.claudeTool;
    s.deepseekToolInstalled = installed.deepseekTool;
    s.codexDesktopInstalled = installed.codexDesktop;
    s.claudeDesktopInstalled = installed.claudeDesktop;
    s.deepSeekDesktopInstalled = installed.deepSeekDesktop;

    s.canOpenClaude = controller.canOpenClaude();
    s.claudeLoginNeeded = controller.claudeLoginNeeded();
    s.isUpdatingClaudePlugin = controller.isUpdatingClaudePlugin();
    s.claudeSetup = controller.claudeSetup();

    s.codexDesktopHandoff = controller.codexDesktopHandoff();
    s.canRestartCodexDesktop = controller.canRestartCodexDesktop();
    s.codexLoginState = controller.codexLoginState();
    s.codexLoginApprovalNeeded = controller.codexLoginApprovalNeeded();
    s.codexLoginBusy = controller.codexLoginBusy();
    s.codexLoginProblem = controller.codexLoginProblem();
    s.codexTerminalLogin = controller.codexTerminalLogin();

    s.deepSeekPreparation = controller.deepSeekPreparation();
    s.deepseekPluginBusy = controller.deepseekPluginBusy();
    s.deepSeekRetrying = controller.deepSeekRetrying();
    s.deepSeekRetryProblem = controller.deepSeekRetryProblem();
    return s;
}

} // namespace veltrano
