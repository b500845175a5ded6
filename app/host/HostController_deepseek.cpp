/*
 * Saves the DeepSeek settings a user changes on the host controller. Each setter copies the
 * current configuration, edits one part of it, saves it, and publishes any save error as the
 * plug-in problem inside a change scope. After a save, a host reload is only marked pending. It is
 * sent through the supervisor's pipe once a status has been read and the service has a process,
 * and it runs as a tracked task whose failure is published. Most setters then schedule a new
 * preparation pass, while turning DeepSeek off cancels preparation and resets what it had
 * published.
 */
#include "HostController.h"

#include "DeepSeekDesktop.h"
#include "HostLogging.h"
#include "platform/ProcessInspection.h"
#include "shared/ErrorDescription.h"

namespace veltrano {

namespace {
// Fixed text published whenever the host service could not reload its DeepSeek settings.
const QString kReloadFailed = QStringLiteral("无法重新加载 DeepSeek 本机设置。");
} // namespace

// The last test reads the saved configuration, so a save made just before is already taken into
// account.
bool HostController::canPrepareDeepSeek() const
{
    return canStart() && hasService() && !isStopping() && m_configuration.deepseekEnabled;
}

void HostController::saveDeepSeekConfiguration(const HostConfiguration &next)
{
    // An identical configuration is neither saved nor reloaded, so repeating a setting causes no
    // round trip to the host.
    if (next == m_configuration)
        return;
    saveConfiguration(next, false);
    // With no live service the reload is not even marked pending; the next preparation pass that
    // changes something asks for it instead.
    if (hasService() && !isStopping()) {
        m_deepSeekHostReloadPending = true;
        reloadDeepSeekHostIfReady();
    }
}

// Turns any std::exception from saving into its description, so callers publish it instead of
// unwinding; nullopt means the save went through or was skipped as unchanged.
std::optional<QString> HostController::trySaveDeepSeekConfiguration(const HostConfiguration &next)
{
    try {
        saveDeepSeekConfiguration(next);
        return std::nullopt;
    } catch (const std::exception &error) {
        return describe(error);
    }
}

// Shared tail of the setters: a nullopt problem clears an earlier one, and the reload and the
// progress-showing pass follow even when the save failed, then acting on the configuration still
// in place.
void HostController::finishDeepSeekSetting(const std::optional<QString> &saveProblem)
{
    m_changes.publish(m_deepseekPluginProblem, saveProblem);
    if (canPrepareDeepSeek()) {
        m_deepSeekHostReloadPending = true;
        reloadDeepSeekHostIfReady();
    }
    scheduleDeepSeekPreparation(true);
}

void HostController::setDeepSeekEnabled(bool enabled)
{
    const auto scope = m_changes.scope();
    HostConfiguration next = m_configuration;
    // An empty list is written out as the default home.
    next.deepseekHomes = next.approvedDeepSeekHomes();
    next.setDeepSeekConnection(enabled ? DeepSeekConnectionPreference::automatic
                                       : DeepSeekConnectionPreference::disabled);
    const auto problem = trySaveDeepSeekConfiguration(next);
    m_changes.publish(m_deepseekPluginProblem, problem);
    // Tests the saved configuration, not the argument: if turning DeepSeek off failed to save,
    // DeepSeek stays on and the call falls through to the normal tail instead of tearing
    // preparation down.
    if (!enabled && !m_configuration.deepseekEnabled) {
        cancelDeepSeekPreparation();
        m_changes.publish(m_deepSeekPreparation, DeepSeekPreparation());
        m_changes.publish(m_deepSeekRetrying, false);
        m_changes.publish(m_deepSeekRetryProblem, std::optional<QString>());
        return;
    }
    finishDeepSeekSetting(problem);
}

void HostController::setDeepSeekHistory(bool include)
{
    const auto scope = m_changes.scope();
    HostConfiguration next = m_configuration;
    next.includeDeepSeekHistory = include;
    m_changes.publish(m_deepseekPluginProblem, trySaveDeepSeekConfiguration(next));
}

void HostController::addDeepSeekHome(const QString &folder)
{
    const auto scope = m_changes.scope();
    // The resolved path is what is compared and stored, so a folder already approved under the
    // same resolved path leaves the list, and so the configuration, unchanged.
    const QString path = resolvedPath(folder);
    QStringList homes = m_configuration.approvedDeepSeekHomes();
    if (!homes.contains(path))
        homes.append(path);
    HostConfiguration next = m_configuration;
    next.deepseekHomes = homes;
    finishDeepSeekSetting(trySaveDeepSeekConfiguration(next));
}

void HostController::removeDeepSeekHome(const QString &home)
{
    const auto scope = m_changes.scope();
    HostConfiguration next = m_configuration;
    // Example: approved [A, B] and removing A saves [B]; removing C removes nothing, so next
    // equals the current configuration and no save happens.
    QStringList homes = m_configuration.approvedDeepSeekHomes();
    // The last approved home stays, also when the list holds it twice: an empty list would make
    // the default home, which the user never approved, the approved one.
    if (homes.size() >= 2 && homes.removeAll(home) > 0 && !homes.isEmpty())
        next.deepseekHomes = homes;
    // Runs even when nothing was removed, so a preparation pass is still scheduled.
    finishDeepSeekSetting(trySaveDeepSeekConfiguration(next));
}

void HostController::setDeepSeekBinary(const std::optional<QString> &executable)
{
    const auto scope = m_changes.scope();
    // Old messages are cleared before validation, so only this call's outcome stays visible.
    m_changes.publish(m_deepseekPluginProblem, std::optional<QString>());
    m_changes.publish(m_deepseekPluginNotice, std::optional<QString>());
    std::optional<QString> binary;
    try {
        // A rejected override publishes its description and returns early: the configuration is
        // left as it was and no pass is scheduled.
        binary = binaryOverride(executable, Agent::deepseek);
    } catch (const std::exception &error) {
        m_changes.publish(m_deepseekPluginProblem, std::optional<QString>(describe(error)));
        return;
    }
    HostConfiguration next = m_configuration;
    next.deepseekBin = binary;
    finishDeepSeekSetting(trySaveDeepSeekConfiguration(next));
}

void HostController::clearDeepSeekPluginMessages()
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_deepseekPluginProblem, std::optional<QString>());
    m_changes.publish(m_deepseekPluginNotice, std::optional<QString>());
}

// Same tail as finishDeepSeekSetting, without publishing a save result.
void HostController::refreshDeepSeekPreparation()
{
    const auto scope = m_changes.scope();
    if (canPrepareDeepSeek()) {
        m_deepSeekHostReloadPending = true;
        reloadDeepSeekHostIfReady();
    }
    scheduleDeepSeekPreparation(true);
}

void HostController::reloadDeepSeekHostIfReady()
{
    // Asked before the first status, or while the service starts: sent after a later status read.
    if (!m_deepSeekHostReloadPending || isStopping() || !m_status || !hasService() || m_supervisor.pid() == 0)
        return;
    // The flag is cleared before the pipe check, so a missing pipe drops the request instead of
    // keeping it for a later status read.
    m_deepSeekHostReloadPending = false;
    DesktopHostPipe *pipe = m_supervisor.pipe();
    if (!pipe)
        return;
    // Handles of finished reloads are dropped before a new one is added, so the list grows only
    // with reloads still in flight.
    m_deepSeekReloads.remove_if([](const TaskHandle &reload) { return !reload.isRunning(); });
    // The second callback ignores the exception itself and publishes the fixed reload-failure
    // text.
    m_deepSeekReloads.emplace_back(hostLog(), "DeepSeek reload")
        .start([this, pipe](std::stop_token token) { return sendDeepSeekReload(pipe, std::move(token)); },
               [this](std::exception_ptr) {
                   const auto scope = m_changes.scope();
                   m_changes.publish(m_deepseekPluginProblem, std::optional<QString>(kReloadFailed));
               });
}

QCoro::Task<void> HostController::sendDeepSeekReload(DesktopHostPipe *pipe, std::stop_token token)
{
    // Unlike the retry, no reply time limit is passed here.
    const bool reloaded =
        co_await pipe->send(QStringLiteral("reloadDeepSeek"), std::nullopt, std::nullopt, token);
    // A stopped task publishes nothing.
    if (token.stop_requested())
        co_return;
    // A pipe that is no longer the service's was closed because the service ended: that exit,
    // requested or not, speaks for itself.
    if (reloaded || isStopping() || m_supervisor.pipe() != pipe)
        co_return;
    qCDebug(hostLog, "the host service did not reload its DeepSeek settings");
    const auto scope = m_changes.scope();
    m_changes.publish(m_deepseekPluginProblem, std::optional<QString>(kReloadFailed));
}

bool HostController::isDeepSeekDesktopConnected(const QString &home) const
{
    // Disabled, serviceless or stopping states report no connection, whatever the last status
    // said.
    if (!m_configuration.deepseekEnabled || !hasService() || isStopping())
        return false;
    if (!m_status || !m_status->deepSeekConnectedDesktopHomes)
        return false;
    // The home is resolved before the lookup, so the status list is matched against resolved
    // paths.
    return m_status->deepSeekConnectedDesktopHomes->contains(resolvedPath(home));
}

bool HostController::hasDeepSeekDesktop() const
{
    // Looks the application up again on each call; nothing is cached here.
    return DeepSeekDesktop::locate().has_value();
}

} // namespace veltrano
