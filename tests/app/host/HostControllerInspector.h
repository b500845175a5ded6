/*
 * Gives tests direct access to HostController's private state. This compiles only because
 * HostController names this class as a friend. The accessors return references, so a test can edit
 * backoff state or the next check time in place. The setters replace pending setup or login state
 * outright.
 */
#pragma once

#include "app/host/HostController.h"

namespace veltrano {

// Reaches the controller's private fields that tests have to see or arrange.
class HostControllerInspector {
public:
    static AgentRecoveryBackoff &claudeBackoff(HostController &controller)
    {
        return controller.m_claudeBackoff;
    }
    static Clock::Instant &nextClaudeCheck(HostController &controller)
    {
        return controller.m_nextClaudeCheck;
    }
    static void setClaudeSetup(HostController &controller, HostController::ClaudeSetup setup)
    {
        controller.m_claudeSetup = std::move(setup);
    }
    static void setCodexTerminalLogin(HostController &controller, HostController::CodexTerminalLogin login)
    {
        controller.m_codexTerminalLogin = std::move(login);
    }
    static qint64 servicePid(const HostController &controller)
    {
        // Reports 0 when no service object exists.
        return controller.m_service ? controller.m_service->processId() : 0;
    }
    static int serviceFailures(const HostController &controller)
    {
        return controller.m_serviceBackoff.failures;
    }
    static std::optional<QString> executable(const HostController &controller, Agent agent)
    {
        return controller.agentExecutable(agent);
    }
};

} // namespace veltrano
