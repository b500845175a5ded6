#pragma once

#include "app/shell/types/AgentSetupPresentation.h"

namespace veltrano {

class AgentWindowState;
class AgentsPageSource;
class MainWindowNavigation;

// Where every setup button of the window ends: the agents page, the start-up guide and the
// DeepSeek card. Never waits and never fails; failures are published by the called owners.
class AgentSetupDispatcher {
public:
    AgentSetupDispatcher(AgentsPageSource &source, AgentWindowState &window,
                         MainWindowNavigation &navigation);

    void perform(const AgentSetupPresentation::Action &action);

private:
    AgentsPageSource &m_source;
    AgentWindowState &m_window;
    MainWindowNavigation &m_navigation;
};

} // namespace veltrano
