/*
 * Serves the main window's MainWindowSource from three controllers. Update state comes from the
 * host controller's updater, host state and problems come from HostController, the agent list and
 * launch errors come from AgentLaunchController, and sign-in state comes from
 * MacAccountController. It holds no state of its own and merges the four change signals into one,
 * so the window re-reads everything on any change.
 */
#include "app/shell/live/LiveMainWindowSource.h"

#include "app/account/core/MacAccountController.h"
#include "app/host/HostController.h"
#include "app/shell/core/AgentLaunchController.h"
#include "app/updates/core/MacUpdateController.h"

namespace veltrano {

LiveMainWindowSource::LiveMainWindowSource(HostController &controller, AgentLaunchController &launcher,
                                           MacAccountController &account, QObject *parent)
    : MainWindowSource(parent), m_controller(controller), m_launcher(launcher), m_account(account)
{
    // The updater is a separate object reached through the controller, so its changed signal is
    // connected on its own below.
    connect(&controller, &HostController::changed, this, &MainWindowSource::changed);
    connect(&launcher, &AgentLaunchController::changed, this, &MainWindowSource::changed);
    connect(&account, &MacAccountController::changed, this, &MainWindowSource::changed);
    connect(&controller.updater(), &MacUpdateController::changed, this, &MainWindowSource::changed);
}

bool LiveMainWindowSource::updateRequired() const
{
    return m_controller.updater().isRequired();
}

bool LiveMainWindowSource::updateWaiting() const
{
    return m_controller.updater().isWaiting();
}

bool LiveMainWindowSource::updateBlocksInteraction() const
{
    return m_controller.updater().blocksInteraction();
}

bool LiveMainWindowSource::updateUnread() const
{
    return m_controller.updater().unread();
}

// True only while the updater's state kind is downloaded.
bool LiveMainWindowSource::updateDownloaded() const
{
    return m_controller.updater().state().kind() == MacUpdateController::State::Kind::downloaded;
}

std::optional<qint64> LiveMainWindowSource::ordinaryPromptCode() const
{
    return m_controller.updater().ordinaryPromptCode();
}

void LiveMainWindowSource::markUpdatesSeen()
{
    m_controller.updater().markSeen();
}

void LiveMainWindowSource::markPrompted(qint64 versionCode)
{
    m_controller.updater().markPrompted(versionCode);
}

// Passes true as the updater's manual flag.
void LiveMainWindowSource::checkForUpdates()
{
    m_controller.updater().check(true);
}

bool LiveMainWindowSource::agentStartupOpened() const
{
    return m_controller.agentStartupOpened();
}

bool LiveMainWindowSource::agentStartupChecking() const
{
    return m_controller.agentStartupChecking();
}

bool LiveMainWindowSource::canStart() const
{
    return m_controller.canStart();
}

QList<DesktopAgent> LiveMainWindowSource::agents() const
{
    return m_launcher.agents();
}

// Refreshes on both controllers, the host first and then the launcher; agents() reads the
// launcher's list.
void LiveMainWindowSource::refreshInstalledAgents()
{
    m_controller.refreshInstalledAgents();
    m_launcher.refreshInstalledAgents();
}

std::optional<QString> LiveMainWindowSource::hostMessage() const
{
    // A launcher error takes precedence over the host problem, and with neither set the result is
    // empty. For example, when a launcher error and a host problem are both present, only the
    // launcher's text is returned.
    return m_launcher.error() ? m_launcher.error() : m_controller.problem();
}

std::optional<QString> LiveMainWindowSource::hostNotice() const
{
    return m_controller.notice();
}

std::optional<QString> LiveMainWindowSource::accountId() const
{
    // Signed out gives nullopt; otherwise the result is the account's id.
    if (!m_account.account())
        return std::nullopt;
    return m_account.account()->id;
}

bool LiveMainWindowSource::logoutNeedsSignIn() const
{
    return m_account.logoutNeedsSignIn();
}

bool LiveMainWindowSource::claimPending() const
{
    return m_account.claimPending();
}

int LiveMainWindowSource::confirmedDeviceClaims() const
{
    return m_account.confirmedDeviceClaims();
}

void LiveMainWindowSource::clearSignInFeedback()
{
    m_account.clearSignInFeedback();
}

} // namespace veltrano
