/*
 * Decides what the main window shows and when its sheets open, from the controller source, the
 * window environment, the agents page state and the navigation. Their change signals, and this
 * state's own, all funnel into observe, which compares a fresh snapshot with the last one and runs
 * the matching handler: offer an update prompt, close sheets when an update becomes required,
 * leave a signed-out account, or open the start-up guide. Own fields are written through a
 * ChangeBatch, so a group of writes inside one scope emits changed once. Update prompts and the
 * guide open only while the application is active and the main window is key.
 */
#include "app/window/core/MainWindowState.h"

#include "app/window/core/AgentPageRules.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/core/MainWindowSource.h"
#include "app/window/core/WindowEnvironment.h"

#include <utility>

namespace veltrano {

MainWindowState::MainWindowState(MainWindowSource &source, WindowEnvironment &environment,
                                 AgentWindowState &agents, MainWindowNavigation &navigation, QObject *parent)
    : QObject(parent), m_source(source), m_environment(environment), m_agents(agents),
      m_navigation(navigation)
{
    // The snapshot is taken before connecting, so the first observe compares against the starting
    // state and does not fire handlers for what was already true.
    m_last = observed();
    connect(&source, &MainWindowSource::changed, this, &MainWindowState::observe);
    connect(&navigation, &MainWindowNavigation::pageChanged, this, &MainWindowState::observe);
    connect(&agents, &AgentWindowState::changed, this, &MainWindowState::observe);
    // Own changes are observed too, since the available guide reads this state's fields such as
    // showingUpdates and didEvaluateAgentGuide.
    connect(this, &MainWindowState::changed, this, &MainWindowState::observe);
    connect(&environment, &WindowEnvironment::windowBecameKey, this, &MainWindowState::windowBecameKey);
    connect(&environment, &WindowEnvironment::applicationBecameActive, this,
            &MainWindowState::applicationBecameActive);
}

WindowContentInputs MainWindowState::contentInputs() const
{
    WindowContentInputs inputs;
    inputs.updateRequired = m_source.updateRequired();
    inputs.updateWaiting = m_source.updateWaiting();
    inputs.page = m_navigation.page();
    inputs.signedIn = m_source.accountId().has_value();
    inputs.logoutNeedsSignIn = m_source.logoutNeedsSignIn();
    inputs.switchingAccount = m_switchingAccount;
    inputs.claimPending = m_source.claimPending();
    return inputs;
}

bool MainWindowState::offersCancelSwitch() const
{
    return m_switchingAccount && m_source.accountId().has_value() && !m_source.claimPending();
}

bool MainWindowState::updateSheetShown() const
{
    return m_showingUpdates && !m_source.updateBlocksInteraction();
}

// The decision is made by the free function of the same name; this gathers its inputs from the
// source and this state.
std::optional<AgentSetupGuide> MainWindowState::availableStartupAgentGuide() const
{
    StartupGuideConditions conditions;
    conditions.didEvaluateAgentGuide = m_didEvaluateAgentGuide;
    conditions.agentStartupOpened = m_source.agentStartupOpened();
    conditions.agentStartupChecking = m_source.agentStartupChecking();
    conditions.canStart = m_source.canStart();
    conditions.updateBlocksInteraction = m_source.updateBlocksInteraction();
    conditions.showingUpdates = m_showingUpdates;
    conditions.showsWelcome = showsWelcome();
    return veltrano::availableStartupAgentGuide(conditions, m_source.agents());
}

void MainWindowState::appeared()
{
    showStartupAgentGuide();
}

void MainWindowState::windowBecameKey()
{
    showOrdinaryUpdate(m_source.ordinaryPromptCode());
    showStartupAgentGuide();
}

void MainWindowState::applicationBecameActive()
{
    // Once an install page was opened, every return to the application looks for new agents.
    if (m_agents.openedAgentInstallGuide())
        m_source.refreshInstalledAgents();
    showOrdinaryUpdate(m_source.ordinaryPromptCode());
    showStartupAgentGuide();
}

void MainWindowState::guideClosed()
{
    // When the guide asked to open DeepSeek afterwards, the flag is cleared and guidance
    // requested, and no update prompt is offered on this close.
    if (m_agents.openDeepSeekAfterGuide()) {
        m_agents.setOpenDeepSeekAfterGuide(false);
        m_navigation.setDeepSeekGuidanceRequested(true);
        return;
    }
    // A prompt held back by the guide appears now.
    showOrdinaryUpdate(m_source.ordinaryPromptCode());
}

void MainWindowState::updateSheetClosed()
{
    setShowingUpdates(false);
}

void MainWindowState::checkUpdates()
{
    {
        // Both fields change in one scope, so changed fires once with the presentation already
        // manual when the sheet shows.
        const auto scope = m_changes.scope();
        m_changes.publish(m_updatePresentation, UpdateSheetPresentation::manual);
        m_changes.publish(m_showingUpdates, true);
    }
    m_source.markUpdatesSeen();
    // A finished download is shown as it is.
    if (!m_source.updateDownloaded())
        m_source.checkForUpdates();
}

void MainWindowState::showOrdinaryUpdate(std::optional<qint64> code)
{
    // The code must still equal the controller's current prompt code, so a stale one is dropped:
    // called with 42 while the controller now offers 43, nothing happens.
    if (!code)
        return;
    const std::optional<qint64> current = m_source.ordinaryPromptCode();
    if (!current || *current != *code)
        return;
    // While a sheet or the guide is up, or the window is not frontmost, nothing is shown; window
    // activation, application activation and guide closing call this again.
    if (m_showingUpdates || m_agents.startupAgentGuide())
        return;
    if (!m_environment.isApplicationActive() || !m_environment.isMainWindowKey())
        return;
    {
        const auto scope = m_changes.scope();
        m_changes.publish(m_updatePresentation, UpdateSheetPresentation::ordinary);
        m_changes.publish(m_showingUpdates, true);
    }
    // From now on the controller offers no prompt for this version.
    m_source.markPrompted(*code);
}

void MainWindowState::showStartupAgentGuide()
{
    const std::optional<AgentSetupGuide> guide = availableStartupAgentGuide();
    if (!guide)
        return;
    // Returns before marking the guide evaluated, so a guide found while the window is in the
    // background is tried again on the next activation.
    if (!m_environment.isApplicationActive() || !m_environment.isMainWindowKey())
        return;
    // The scope groups the evaluated flag with the page and guide changes, so this state emits
    // changed once after all three.
    const auto scope = m_changes.scope();
    m_changes.publish(m_didEvaluateAgentGuide, true);
    m_navigation.setPage(WindowPage::agents);
    m_agents.setStartupAgentGuide(guide);
}

void MainWindowState::startSwitchingAccount()
{
    m_source.clearSignInFeedback();
    setSwitchingAccount(true);
}

void MainWindowState::cancelSwitch()
{
    m_source.clearSignInFeedback();
    setSwitchingAccount(false);
}

void MainWindowState::chooseWelcomePage(WindowPage page)
{
    m_source.clearSignInFeedback();
    setSwitchingAccount(false);
    m_navigation.setPage(page);
}

void MainWindowState::setSwitchingAccount(bool switching)
{
    m_changes.publish(m_switchingAccount, switching);
}

void MainWindowState::setShowingUpdates(bool showing)
{
    m_changes.publish(m_showingUpdates, showing);
}

MainWindowState::Observed MainWindowState::observed() const
{
    Observed now;
    now.ordinaryPromptCode = m_source.ordinaryPromptCode();
    now.required = m_source.updateRequired();
    now.accountId = m_source.accountId();
    now.confirmedDeviceClaims = m_source.confirmedDeviceClaims();
    now.guide = availableStartupAgentGuide();
    return now;
}

// Re-entrant calls only set m_observeAgain: for example showOrdinaryUpdate publishes
// showingUpdates, changed fires observe again, and the loop takes another snapshot instead of
// recursing.
void MainWindowState::observe()
{
    // A handler changes what is observed; the loop looks again instead of recursing.
    if (m_observing) {
        m_observeAgain = true;
        return;
    }
    m_observing = true;
    do {
        m_observeAgain = false;
        const Observed now = observed();
        // The new snapshot is stored before any handler runs, so a further pass compares against
        // it and each change is handled once.
        const Observed before = std::exchange(m_last, now);
        if (now.ordinaryPromptCode != before.ordinaryPromptCode)
            showOrdinaryUpdate(now.ordinaryPromptCode);
        // Only the transition to required closes the update sheet and drops the guide.
        if (now.required && !before.required) {
            setShowingUpdates(false);
            m_agents.setStartupAgentGuide(std::nullopt);
        }
        // On sign-out the switch ends, the connection page is shown and the guide is dropped.
        if (!now.accountId && before.accountId) {
            setSwitchingAccount(false);
            m_navigation.setPage(WindowPage::connection);
            m_agents.setStartupAgentGuide(std::nullopt);
        }
        // Any change in the number of confirmed device claims ends an account switch.
        if (now.confirmedDeviceClaims != before.confirmedDeviceClaims)
            setSwitchingAccount(false);
        if (now.guide != before.guide)
            showStartupAgentGuide();
    } while (m_observeAgain);
    m_observing = false;
}

} // namespace veltrano
