/*
 * Setters for the window's agent sheet state. Each hands its member and the new value to
 * ChangeBatch::publish, which reports changes through the changed() callback set up in the header.
 */
#include "app/window/core/AgentWindowState.h"

namespace veltrano {

void AgentWindowState::setDetailAgent(const std::optional<DesktopAgent> &agent)
{
    m_changes.publish(m_detailAgent, agent);
}

void AgentWindowState::setOptionalInstallAgent(const std::optional<AutomaticAgent> &agent)
{
    m_changes.publish(m_optionalInstallAgent, agent);
}

void AgentWindowState::setStartupAgentGuide(const std::optional<AgentSetupGuide> &guide)
{
    m_changes.publish(m_startupAgentGuide, guide);
}

void AgentWindowState::markAgentInstallGuideOpened()
{
    // Always publishes true, so this flag can only move from false to true.
    m_changes.publish(m_openedAgentInstallGuide, true);
}

void AgentWindowState::setOpenDeepSeekAfterGuide(bool open)
{
    m_changes.publish(m_openDeepSeekAfterGuide, open);
}

} // namespace veltrano
