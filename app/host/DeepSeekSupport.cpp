/*
 * Handles the controller's service events and the user's DeepSeek connection settings. Each
 * settings change becomes a saved configuration, a reload request to the running service, and a
 * scheduled preparation pass. The reload request is only a flag, m_hostReloadPending, which
 * reloadHostIfReady acts on once a status has been read, the service has a pid and no stop is
 * underway. Because statusRead calls reloadHostIfReady again, a request made too early is sent
 * later. Each reload runs as its own task kept in m_reloads, and a reload that fails or is not
 * answered is published as the plug-in problem.
 */
#include "DeepSeekSupport.h"

#include "DeepSeekDesktop.h"
#include "DesktopHostPipe.h"
#include "HostServiceAccess.h"
#include "platform/ChangeBatch.h"
#include "platform/ProcessInspection.h"
#include "shared/AppData.h"
#include "shared/ErrorDescription.h"

namespace veltrano {

namespace {
const QString kReloadFailed = QStringLiteral("无法重新加载 DeepSeek 本机设置。");
} // namespace

DeepSeekSupport::DeepSeekSupport(HostServiceAccess &host) : m_host(host), m_runner(host.clock()) {}

DeepSeekSupport::~DeepSeekSupport() = default;

void DeepSeekSupport::serviceStarted()
{
    reloadAndPrepare();
}

void DeepSeekSupport::installedAgentsRefreshed()
{
    reloadAndPrepare();
}

void DeepSeekSupport::serviceStopping()
{
    cancelPreparation();
}

void DeepSeekSupport::serviceExited()
{
    ChangeBatch &changes = m_host.changes();
    const auto scope = changes.scope();
    // A reload still pending was meant for the service that has exited, so it is dropped, and the
    // retry flag and its problem go back to their idle values.
    m_hostReloadPending = false;
    changes.publish(m_retrying, false);
    changes.publish(m_retryProblem, std::optional<QString>());
}

void DeepSeekSupport::statusRead()
{
    // Once the guided home shows up as connected, the guidance is used up and that home becomes
    // the prepared desktop home, which desktopHome prefers when no home is given.
    if (m_preparation.desktopGuidance && isDesktopConnected(m_preparation.desktopGuidance->home)) {
        // Changed in place: GCC 12 takes a copied record's guidance for uninitialized.
        m_preparation.preparedDesktopHome = std::exchange(m_preparation.desktopGuidance, std::nullopt)->home;
        // The record was changed in place rather than through publish, so the batch has to be told
        // of the change this way.
        m_host.changes().mark();
    }
    // Every status read gives a reload that waited for a status or a service pid another chance.
    reloadHostIfReady();
}

bool DeepSeekSupport::canPrepare() const
{
    // All four must hold: the host may start, a service exists, no stop is underway, and DeepSeek
    // is enabled in the configuration.
    return m_host.canStart() && m_host.hasService() && !m_host.isStopping() &&
           m_host.configuration().deepseekEnabled;
}

void DeepSeekSupport::saveConfiguration(const HostConfiguration &next)
{
    // An unchanged configuration is neither saved nor followed by a reload request.
    if (next == m_host.configuration())
        return;
    m_host.saveConfiguration(next, false);
    // When there is no service, nothing is marked; serviceStarted later asks for a reload through
    // reloadAndPrepare whenever canPrepare holds.
    if (m_host.hasService() && !m_host.isStopping()) {
        m_hostReloadPending = true;
        reloadHostIfReady();
    }
}

std::optional<QString> DeepSeekSupport::trySaveConfiguration(const HostConfiguration &next)
{
    try {
        saveConfiguration(next);
        return std::nullopt;
    } catch (const std::exception &error) {
        return describe(error);
    }
}

void DeepSeekSupport::reloadAndPrepare()
{
    // A reload is asked for only when preparation is possible, but a pass is scheduled either way,
    // with its progress shown.
    if (canPrepare()) {
        m_hostReloadPending = true;
        reloadHostIfReady();
    }
    schedulePreparation(true);
}

void DeepSeekSupport::finishSetting(const std::optional<QString> &saveProblem)
{
    m_host.changes().publish(m_pluginProblem, saveProblem);
    reloadAndPrepare();
}

void DeepSeekSupport::setEnabled(bool enabled)
{
    ChangeBatch &changes = m_host.changes();
    const auto scope = changes.scope();
    HostConfiguration next = m_host.configuration();
    // An empty list is written out as the default home.
    next.deepseekHomes = next.approvedDeepSeekHomes();
    next.setDeepSeekConnection(enabled ? DeepSeekConnectionPreference::automatic
                                       : DeepSeekConnectionPreference::disabled);
    const auto problem = trySaveConfiguration(next);
    changes.publish(m_pluginProblem, problem);
    // The reset runs only when disabling really took effect. If the save failed and DeepSeek is
    // still enabled, control falls through to finishSetting, which publishes the problem and
    // prepares as usual.
    if (!enabled && !m_host.configuration().deepseekEnabled) {
        cancelPreparation();
        changes.publish(m_preparation, DeepSeekPreparation());
        changes.publish(m_retrying, false);
        changes.publish(m_retryProblem, std::optional<QString>());
        return;
    }
    finishSetting(problem);
}

void DeepSeekSupport::setHistory(bool include)
{
    ChangeBatch &changes = m_host.changes();
    const auto scope = changes.scope();
    HostConfiguration next = m_host.configuration();
    next.includeDeepSeekHistory = include;
    changes.publish(m_pluginProblem, trySaveConfiguration(next));
}

void DeepSeekSupport::addHome(const QString &folder)
{
    const auto scope = m_host.changes().scope();
    const QString path = resolvedPath(folder);
    // The folder is compared and stored in its resolvedPath form, and a path that is already
    // approved is not appended a second time.
    QStringList homes = m_host.configuration().approvedDeepSeekHomes();
    if (!homes.contains(path))
        homes.append(path);
    HostConfiguration next = m_host.configuration();
    next.deepseekHomes = homes;
    finishSetting(trySaveConfiguration(next));
}

void DeepSeekSupport::removeHome(const QString &home)
{
    const auto scope = m_host.changes().scope();
    HostConfiguration next = m_host.configuration();
    QStringList homes = next.approvedDeepSeekHomes();
    // The last approved home stays, also when the list holds it twice: an empty list would make
    // the default home, which the user never approved, the approved one.
    if (homes.size() >= 2 && homes.removeAll(home) > 0 && !homes.isEmpty())
        next.deepseekHomes = homes;
    finishSetting(trySaveConfiguration(next));
}

void DeepSeekSupport::setBinary(const std::optional<QString> &executable)
{
    ChangeBatch &changes = m_host.changes();
    const auto scope = changes.scope();
    // Both messages are cleared first, so an old notice never outlives the new setting.
    changes.publish(m_pluginProblem, std::optional<QString>());
    changes.publish(m_pluginNotice, std::optional<QString>());
    std::optional<QString> binary;
    try {
        binary = m_host.binaryOverride(executable, Agent::deepseek);
    } catch (const std::exception &error) {
        changes.publish(m_pluginProblem, std::optional<QString>(describe(error)));
        return;
    }
    HostConfiguration next = m_host.configuration();
    next.deepseekBin = binary;
    finishSetting(trySaveConfiguration(next));
}

void DeepSeekSupport::clearPluginMessages()
{
    ChangeBatch &changes = m_host.changes();
    const auto scope = changes.scope();
    changes.publish(m_pluginProblem, std::optional<QString>());
    changes.publish(m_pluginNotice, std::optional<QString>());
}

void DeepSeekSupport::refreshPreparation()
{
    const auto scope = m_host.changes().scope();
    reloadAndPrepare();
}

void DeepSeekSupport::reloadHostIfReady()
{
    // Asked before the first status, or while the service starts: sent after a later status read.
    if (!m_hostReloadPending || m_host.isStopping() || !m_host.status() || !m_host.hasService() ||
        m_host.servicePid() == 0)
        return;
    // The flag is cleared before the pipe check, so a missing pipe drops the request instead of
    // keeping it for the next status.
    m_hostReloadPending = false;
    DesktopHostPipe *pipe = m_host.pipe();
    if (!pipe)
        return;
    // Finished reload tasks are pruned on each request, so the list holds only reloads still in
    // flight, and several of them can run at the same time.
    m_reloads.remove_if([](const TaskHandle &reload) { return !reload.isRunning(); });
    m_reloads.emplace_back(hostLog(), "DeepSeek reload")
        .start([this, pipe](std::stop_token token) { return sendReload(pipe, std::move(token)); },
               [this](std::exception_ptr) {
                   ChangeBatch &changes = m_host.changes();
                   const auto scope = changes.scope();
                   changes.publish(m_pluginProblem, std::optional<QString>(kReloadFailed));
               });
}

QCoro::Task<void> DeepSeekSupport::sendReload(DesktopHostPipe *pipe, std::stop_token token)
{
    const bool reloaded =
        co_await pipe->send(QStringLiteral("reloadDeepSeek"), std::nullopt, std::nullopt, token);
    // A stopped token means the task's owner ended it, so nothing is published.
    if (token.stop_requested())
        co_return;
    // A pipe that is no longer the service's was closed because the service ended: that exit,
    // requested or not, speaks for itself.
    if (reloaded || m_host.isStopping() || m_host.pipe() != pipe)
        co_return;
    qCDebug(hostLog, "the host service did not reload its DeepSeek settings");
    ChangeBatch &changes = m_host.changes();
    const auto scope = changes.scope();
    changes.publish(m_pluginProblem, std::optional<QString>(kReloadFailed));
}

bool DeepSeekSupport::isDesktopConnected(const QString &home) const
{
    // Only the status of an enabled service that is present and not stopping counts; a status
    // without a list of connected homes also means not connected.
    if (!m_host.configuration().deepseekEnabled || !m_host.hasService() || m_host.isStopping())
        return false;
    const auto &status = m_host.status();
    if (!status || !status->deepSeekConnectedDesktopHomes)
        return false;
    // The home is resolved first so it matches the service's list of resolved paths.
    return status->deepSeekConnectedDesktopHomes->contains(resolvedPath(home));
}

bool DeepSeekSupport::hasDesktop()
{
    // Nothing is cached, so an installation or removal shows up on the next call.
    return DeepSeekDesktop::locate().has_value();
}

} // namespace veltrano
