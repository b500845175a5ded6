#pragma once

#include "app/host/ClaudeSetup.h"
#include "app/host/CodexTerminalLogin.h"
#include "app/host/Connection.h"
#include "app/shell/types/CodexDesktopHandoff.h"
#include "shared/Agent.h"
#include "shared/CodexLoginState.h"
#include "shared/DeepSeekPreparation.h"
#include "shared/HostStatus.h"

#include <QString>

#include <optional>

namespace veltrano {

class HostController;

// The host controller's state as the agent catalogue reads it, taken once per read so that every
// rule is a pure function of plain values.
struct AgentHostSnapshot {
    // Service.
    bool hasService = false;
    bool isStopping = false;
    bool isRestarting = false; // stopping, or stopped, only to start again
    bool updateRequired = false;
    std::optional<QString> problem;
    std::optional<HostStatus> status;
    Connection connection = Connection::stopped;
    bool canStart = false;
    bool isAccountConnected = false;
    bool isPaused = false;
    bool agentStartupChecking = false;
    bool codexLocalRuntimeEnabled = false; // configuration
    bool deepseekEnabled = false;          // configuration

    // Installations.
    bool codexToolInstalled = false;
    bool claudeToolInstalled = false;
    bool deepseekToolInstalled = false;
    bool codexDesktopInstalled = false;
    bool claudeDesktopInstalled = false;
    bool deepSeekDesktopInstalled = false;

    // Claude Code.
    bool canOpenClaude = false;
    bool claudeLoginNeeded = false;
    bool isUpdatingClaudePlugin = false;
    ClaudeSetup claudeSetup;

    // Codex.
    CodexDesktopHandoff codexDesktopHandoff;
    bool canRestartCodexDesktop = false;
    std::optional<CodexLoginState::State> codexLoginState;
    bool codexLoginApprovalNeeded = false;
    bool codexLoginBusy = false;
    std::optional<QString> codexLoginProblem;
    CodexTerminalLogin codexTerminalLogin;

    // DeepSeek.
    DeepSeekPreparation deepSeekPreparation;
    bool deepseekPluginBusy = false;
    bool deepSeekRetrying = false;
    std::optional<QString> deepSeekRetryProblem;

    // As the host controller answers it: none while no service runs or it stops.
    std::optional<AgentStatus> agentStatus(const QString &id) const;
    bool agentIsInstalled(Agent agent) const;
    // The agents of the last status, or empty.
    QList<AgentStatus> statusList() const;

    // Reads everything from the controller, the installation checks included.
    static AgentHostSnapshot of(const HostController &controller);
};

} // namespace veltrano
