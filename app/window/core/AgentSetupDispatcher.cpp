/*
 * Carries out setup actions in two steps. Each action is first turned into an AgentSetupOutcome
 * through the pure rules in AgentPageRules. The outcome is then applied: at most one controller
 * call on the page source, followed by changes to the window state and navigation. Whether the
 * start-up guide is open is read before anything changes.
 */
#include "app/window/core/AgentSetupDispatcher.h"

#include "app/window/core/AgentPageRules.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/AgentsPageSource.h"
#include "app/window/core/MainWindowNavigation.h"

namespace veltrano {

AgentSetupDispatcher::AgentSetupDispatcher(AgentsPageSource &source, AgentWindowState &window,
                                           MainWindowNavigation &navigation)
    : m_source(source), m_window(window), m_navigation(navigation)
{
}

void AgentSetupDispatcher::perform(const AgentSetupPresentation::Action &action)
{
    using Call = AgentSetupOutcome::Call;
    const AgentSetupOutcome outcome =
        agentSetupOutcome(action, m_source.agents(), m_window.startupAgentGuide().has_value());
    // Call::none covers the actions that only change window or navigation state below.
    switch (outcome.call) {
    case Call::none: break;
    case Call::openInstallationURL:
        // A failed open changes nothing; the flag is never cleared here.
        if (m_source.openURL(outcome.url))
            m_window.markAgentInstallGuideOpened();
        break;
    case Call::restartCodexDesktop: m_source.restartCodexDesktop(); break;
    case Call::signInCodex: m_source.signIn(Agent::codex); break;
    case Call::enableCodexHandoff: m_source.enableCodexHandoff(); break;
    case Call::openCodexLoginSettings: m_source.openCodexLoginSettings(); break;
    case Call::configureClaude: m_source.configureClaude(); break;
    case Call::enableDeepSeek: m_source.setDeepSeekEnabled(true); break;
    case Call::retryDeepSeekPreparation: m_source.retryDeepSeekPreparation(); break;
    }
    if (outcome.optionalInstallAgent)
        m_window.setOptionalInstallAgent(outcome.optionalInstallAgent);
    // The detail agent may be empty here, which clears the connection sheet's agent.
    if (outcome.setsDetailAgent)
        m_window.setDetailAgent(outcome.detailAgent);
    // The flag is set before the guide is cleared, so anything reacting to the guide's closing
    // already finds it set.
    if (outcome.closesGuideThenDeepSeek) {
        // The guide's closing raises the guidance request once the guide has gone.
        m_window.setOpenDeepSeekAfterGuide(true);
        m_window.setStartupAgentGuide(std::nullopt);
    }
    if (outcome.requestsDeepSeekGuidance)
        m_navigation.setDeepSeekGuidanceRequested(true);
}

} // namespace veltrano
