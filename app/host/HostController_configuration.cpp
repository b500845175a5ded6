/*
 * Changes to the host configuration and the account binding. Each change funnels into
 * saveConfiguration, which writes through m_data, publishes what was written, and optionally
 * restarts the service. Binary overrides are resolved to absolute paths before saving. The account
 * flow runs in order: setAccountAccess records the authorized account, activateAccountDevice binds
 * the device only for that account, and clearAccountDevice drops the token and account and then
 * stops the service.
 */
#include "HostController.h"

#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

#include <QDir>

namespace veltrano {

std::optional<QString> HostController::binaryOverride(const std::optional<QString> &text, Agent agent) const
{
    const QString home = QDir::homePath();
    // Resolves against the launch environment's PATH and the user's home directory.
    return binaryOverride(text, agent, launchEnvironment().value(QStringLiteral("PATH")), home);
}

std::optional<QString> HostController::binaryOverride(const std::optional<QString> &text, Agent agent,
                                                      const QString &searchPath, const QString &home)
{
    // Null or blank text means no override. Example: "  claude " is trimmed to "claude" and looked
    // up; text that resolves to nothing throws an AppError naming the agent.
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const auto found = executableURL(trimmed, searchPath, home);
    if (!found)
        throw AppError(QStringLiteral("找不到指定的 ") + label(agent) + QStringLiteral(" 可执行文件。"));
    // Stored absolute: the service and later launches may run in another working directory.
    return QDir::current().absoluteFilePath(*found);
}

void HostController::saveConfiguration(const HostConfiguration &next, bool restart)
{
    if (next == m_configuration)
        return;
    // The configuration kept is what writeConfiguration returns, not next itself. A write failure
    // throws before anything is published.
    HostConfiguration written = m_data.writeConfiguration(next, m_configuration);
    m_changes.publish(m_configuration, std::move(written));
    if (restart && hasService() && canStart())
        stop(StopAction::restart);
}

bool HostController::apply(const HostConfiguration &draft)
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_problem, std::optional<QString>());
    m_changes.publish(m_notice, std::optional<QString>());
    try {
        HostConfiguration next = m_configuration;
        // Both overrides are resolved before saving, so a bad Claude path leaves a changed Codex
        // path unsaved too.
        next.codexBin = binaryOverride(draft.codexBin, Agent::codex);
        next.claudeBin = binaryOverride(draft.claudeBin, Agent::claude);
        if (next.claudeBin != m_configuration.claudeBin)
            m_claude.toolChanged();
        const bool codexChanged = next.codexBin != m_configuration.codexBin;
        saveConfiguration(next, true);
        // The login setup is reread only when the Codex binary changed and the local runtime is
        // on.
        if (codexChanged && m_configuration.codexLocalRuntime)
            refreshCodexLoginSetup();
        return true;
    } catch (const std::exception &error) {
        m_changes.publish(m_problem, std::optional<QString>(describe(error)));
        return false;
    }
}

bool HostController::setCodexHistory(bool include)
{
    const auto scope = m_changes.scope();
    HostConfiguration next = m_configuration;
    next.includeCodexHistory = include;
    try {
        saveConfiguration(next, true);
        return true;
    } catch (const std::exception &error) {
        m_changes.publish(m_problem, std::optional<QString>(describe(error)));
        return false;
    }
}

DeviceIdentity HostController::accountDeviceIdentity()
{
    const auto scope = m_changes.scope();
    HostConfiguration next = m_configuration;
    // The identity is ensured on a copy and saved without restarting the service.
    const DeviceIdentity identity = next.ensureDeviceIdentity();
    // On disk before the caller presents it, so that a retried registration shows the same one.
    saveConfiguration(next, false);
    return identity;
}

void HostController::setAccountAccess(const std::optional<QString> &accountID)
{
    if (accountID == m_authorizedAccountID)
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_authorizedAccountID, accountID);
    // Losing authorization stops the service at once when the configuration cannot start with the
    // new account.
    if (!m_configuration.canStart(accountID))
        stop(StopAction::stop);
}

void HostController::activateAccountDevice(const QString &accountID, const QString &hostID,
                                           const QString &hostToken)
{
    // Binding is refused unless this exact account was authorized through setAccountAccess.
    if (!m_authorizedAccountID || *m_authorizedAccountID != accountID)
        throw AppError(QStringLiteral("请重新登录 Veltrano。"));
    const auto scope = m_changes.scope();
    saveConfiguration(m_configuration.adoptingAccount(accountID, hostID, hostToken), true);
    if (!canStart())
        return;
    // A controller that is stopping is restarted instead, so it comes back with the new binding.
    if (isStopping())
        stop(StopAction::restart);
    else if (!hasService())
        start();
    reconcileSoon();
}

bool HostController::clearAccountDevice()
{
    // An unmanaged configuration has nothing to clear and counts as success.
    if (!m_configuration.isManaged())
        return true;
    const auto scope = m_changes.scope();
    HostConfiguration next = m_configuration;
    next.hostToken.reset();
    next.accountId.reset();
    // Saved first: a failed save leaves the binding and the service as they were, never the
    // tokens on disk with the service stopped.
    try {
        saveConfiguration(next, false);
    } catch (const std::exception &error) {
        m_changes.publish(m_problem, std::optional<QString>(describe(error)));
        return false;
    }
    stop(StopAction::stop);
    return true;
}

} // namespace veltrano
