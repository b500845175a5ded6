#include "app/window/core/AgentWindowState.h"

namespace veltrano {

namespace {

template <typename Value> bool assign(Value &field, const Value &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

void AgentWindowState::setDetailAgent(const std::optional<DesktopAgent> &agent)
{
    if (assign(m_detailAgent, agent))
        Q_EMIT changed();
}

void AgentWindowState::setOptionalInstallAgent(const std::optional<AutomaticAgent> &agent)
{
    if (assign(m_optionalInstallAgent, agent))
        Q_EMIT changed();
}

void AgentWindowState::setStartupAgentGuide(const std::optional<AgentSetupGuide> &guide)
{
    if (assign(m_startupAgentGuide, guide))
        Q_EMIT changed();
}

void AgentWindowState::markAgentInstallGuideOpened()
{
    if (assign(m_openedAgentInstallGuide, true))
        Q_EMIT changed();
}

void AgentWindowState::setOpenDeepSeekAfterGuide(bool open)
{
    if (assign(m_openDeepSeekAfterGuide, open))
        Q_EMIT changed();
}

} // namespace veltrano
