/*
 * Gives the workspace its banner inputs, update badge, version and device name from the host
 * controller, its updater, the launcher and the account controller, re-emitting a change from any
 * of the four.
 */
#include "app/shell/live/LiveWorkspaceSource.h"

#include "app/account/core/MacAccountController.h"
#include "app/host/HostController.h"
#include "app/shell/core/AgentLaunchController.h"
#include "app/updates/core/MacUpdateController.h"

namespace veltrano {

LiveWorkspaceSource::LiveWorkspaceSource(HostController &controller, AgentLaunchController &launcher,
                                         MacAccountController &account, QObject *parent)
    : WorkspaceSource(parent), m_controller(controller), m_launcher(launcher), m_account(account)
{
    connect(&controller, &HostController::changed, this, &WorkspaceSource::changed);
    connect(&controller.updater(), &MacUpdateController::changed, this, &WorkspaceSource::changed);
    connect(&launcher, &AgentLaunchController::changed, this, &WorkspaceSource::changed);
    connect(&account, &MacAccountController::changed, this, &WorkspaceSource::changed);
}

// Collects every banner message without choosing between them; each field is empty when its
// controller has nothing to report.
BannerInputs LiveWorkspaceSource::banners() const
{
    BannerInputs inputs;
    inputs.accountError = m_account.error();
    inputs.accountNotice = m_account.notice();
    inputs.launcherError = m_launcher.error();
    // The device connection notice comes from the launcher, not the host controller.
    inputs.deviceConnectionNotice = m_launcher.deviceConnectionNotice();
    inputs.hostProblem = m_controller.problem();
    inputs.hostNotice = m_controller.notice();
    return inputs;
}

bool LiveWorkspaceSource::updateUnread() const
{
    return m_controller.updater().unread();
}

QString LiveWorkspaceSource::version() const
{
    return m_controller.updater().version();
}

QString LiveWorkspaceSource::deviceName() const
{
    return m_account.deviceName();
}

} // namespace veltrano
