/*
 * Runs background preparation passes that bring the DeepSeek plug-in up to date for the desktop,
 * web and headless profiles in every approved home. A pass starts on the preparation runner only
 * when no pass is running and no user plug-in change is busy; otherwise a request is recorded and
 * started when that work ends. A pass that had to leave something for later asks the runner for a
 * follow-up. Each pass fills a DeepSeekPass, checks eligibility and approval again after every
 * await, and publishes its record only if it was not stopped; when it installed anything, the host
 * service is asked to reload. A separate retry sends a reload with a reply limit and rereads the
 * status when the reload succeeds.
 */
#include "HostController.h"

#include "DeepSeekDesktop.h"
#include "DeepSeekPluginInstallation.h"
#include "HostLogging.h"
#include "platform/Errors.h"
#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

namespace veltrano {

namespace {
using namespace std::chrono_literals;

// Fixed text published when a reload does not succeed.
const QString kReloadFailed = QStringLiteral("无法重新加载 DeepSeek 本机设置。");
// Reply limit for the retry's reload only; the ordinary reload passes none.
constexpr Duration kRetryReplyLimit = 30s;
// Desktop comes first, so the prepared desktop home and any guidance are settled before the
// dsh-based profiles run.
constexpr std::array<DeepSeekProfile, 3> kPreparedProfiles{DeepSeekProfile::desktop, DeepSeekProfile::web,
                                                           DeepSeekProfile::headless};
} // namespace

// What one pass carries from home to home.
struct HostController::DeepSeekPass {
    // Built up during the pass and published at its end.
    DeepSeekPreparation record;
    std::optional<DeepSeekDesktop> desktop;
    std::optional<QString> dsh;
    // A snapshot; each home is checked against the current approvals again before use.
    QStringList homes; // as approved when the pass began
    // Path of the staged plug-in archive that every profile installs.
    QString archive;
    // Set when a profile was busy or a running desktop update was deferred or needs setup; it
    // becomes the pass result asking for a follow-up.
    bool retry = false;
    // Set after a successful install; publishing then asks the host to reload.
    bool changed = false;
};

void HostController::scheduleDeepSeekPreparation(bool showProgress)
{
    if (!canPrepareDeepSeek())
        return;
    // A pending follow-up is dropped because this call either starts a pass now or records a
    // request.
    m_deepSeekPreparationRunner.cancelFollowUp();
    // Two passes, or a pass and a user plug-in change, never run together; the request is started
    // when the other work ends.
    if (m_deepSeekPreparationRunner.isRunning() || m_deepseekPluginBusy) {
        m_deepSeekPreparationRequested = true;
        return;
    }
    // Progress is shown only when no approved home has the desktop plug-in, so a routine refresh
    // with an existing install shows no preparing state.
    if (showProgress) {
        const QStringList homes = m_configuration.approvedDeepSeekHomes();
        const bool desktopReady = std::any_of(homes.begin(), homes.end(), [](const QString &home) {
            return DeepSeekPluginInstallation::installed(DeepSeekProfile::desktop, home);
        });
        if (!desktopReady)
            setDeepSeekPreparing(true);
    }
    // The runner reports the pass result to deepSeekPreparationEnded.
    m_deepSeekPreparationRunner.start(
        [this](std::stop_token token) { return prepareDeepSeek(std::move(token)); },
        [this](bool again) { deepSeekPreparationEnded(again); });
}

void HostController::deepSeekPreparationEnded(bool again)
{
    const auto scope = m_changes.scope();
    setDeepSeekPreparing(false);
    // A recorded request takes precedence over a follow-up and starts a pass right away.
    if (m_deepSeekPreparationRequested) {
        m_deepSeekPreparationRequested = false;
        scheduleDeepSeekPreparation(false);
        return;
    }
    // A follow-up is started only when the pass asked for one and preparation is still possible.
    if (again && canPrepareDeepSeek()) {
        m_deepSeekPreparationRunner.startFollowUp([this] {
            const auto scope = m_changes.scope();
            scheduleDeepSeekPreparation(false);
        });
    }
}

void HostController::cancelDeepSeekPreparation()
{
    // The request is cleared first, so the ending pass does not start another.
    m_deepSeekPreparationRequested = false;
    m_deepSeekPreparationRunner.cancelFollowUp();
    m_deepSeekPreparationRunner.cancel();
}

void HostController::setDeepSeekPreparing(bool preparing)
{
    // Changed in place: GCC 12 takes a copied record's guidance for uninitialized.
    if (m_deepSeekPreparation.isPreparing == preparing)
        return;
    m_deepSeekPreparation.isPreparing = preparing;
    // Records the in-place edit as a change, since publish is not used for this field.
    m_changes.mark();
}

void HostController::retryDeepSeekPreparation()
{
    DesktopHostPipe *pipe = m_supervisor.pipe();
    // Same conditions as canPrepareDeepSeek, plus a pipe and no retry already in flight.
    if (!canStart() || !hasService() || isStopping() || !m_configuration.deepseekEnabled ||
        m_deepSeekRetrying || !pipe)
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_deepSeekRetrying, true);
    m_changes.publish(m_deepSeekRetryProblem, std::optional<QString>());
    // Set here because scheduleDeepSeekPreparation(true) shows progress only when no desktop
    // plug-in is installed; a retry shows it in every case.
    setDeepSeekPreparing(true);
    scheduleDeepSeekPreparation(true);
    m_deepSeekRetry.start(
        [this, pipe](std::stop_token token) { return sendDeepSeekRetry(pipe, std::move(token)); });
}

QCoro::Task<void> HostController::sendDeepSeekRetry(DesktopHostPipe *pipe, std::stop_token token)
{
    const bool reloaded =
        co_await pipe->send(QStringLiteral("reloadDeepSeek"), std::nullopt, kRetryReplyLimit, token);
    if (token.stop_requested())
        co_return;
    // An answer from an earlier service, or to a retry cleared meanwhile, is no longer ours.
    if (m_supervisor.pipe() != pipe || !m_deepSeekRetrying)
        co_return;
    const auto scope = m_changes.scope();
    // Success rereads the status so connected homes and profile states refresh; either way the
    // retrying flag ends.
    if (reloaded)
        readStatus();
    else
        m_changes.publish(m_deepSeekRetryProblem, std::optional<QString>(kReloadFailed));
    m_changes.publish(m_deepSeekRetrying, false);
}

bool HostController::deepSeekPassMayGoOn(const std::stop_token &token) const
{
    return !token.stop_requested() && canPrepareDeepSeek();
}

QString HostController::stageDeepSeekPlugin() const
{
    // The archive comes from the application bundle; its absence is an error with a message.
    const auto archive = m_bundle.resourcePath(QStringLiteral("deepseek-bridge"), QStringLiteral("tgz"));
    if (!archive)
        throw AppError(QStringLiteral("Veltrano 安装包中缺少 DeepSeek 连接插件。"));
    // The path returned by staging, not the bundle path, is what passes install.
    return DeepSeekPluginInstallation::stage(*archive, m_data);
}

QCoro::Task<bool> HostController::isDeepSeekProfileActive(DeepSeekProfile profile, std::stop_token token)
{
    // A stop during the query becomes Cancelled.
    const auto active = co_await DeepSeekPreparationRunner::activeProfiles(token);
    if (token.stop_requested())
        throw Cancelled();
    if (active.contains(profile))
        co_return true;
    // Otherwise a profile counts as active when the agent status lists its id as ready.
    const auto agent = agentStatus(QStringLiteral("deepseek"));
    if (!agent || !agent->profiles)
        co_return false;
    const QString id = toString(profile);
    co_return std::any_of(agent->profiles->begin(), agent->profiles->end(),
                          [&id](const DeepSeekProfileStatus &entry) {
                              return entry.id == id && entry.status == QLatin1String("ready");
                          });
}

QCoro::Task<bool> HostController::prepareDeepSeek(std::stop_token token)
{
    DeepSeekPass pass;
    pass.desktop = DeepSeekDesktop::locate();
    pass.dsh = agentExecutable(Agent::deepseek);
    pass.homes = m_configuration.approvedDeepSeekHomes();
    // The record says whether the desktop can be opened and whether any runtime exists, before any
    // home is visited.
    pass.record.canOpenDesktop = pass.desktop.has_value();
    pass.record.hasRuntime = pass.desktop.has_value() || pass.dsh.has_value();
    bool again = false;
    try {
        again = co_await walkDeepSeekHomes(pass, token);
    } catch (const Cancelled &) {
        again = false;
    }
    // A pass stopped by its guard publishes nothing; the previous record stays.
    if (!deepSeekPassMayGoOn(token))
        co_return again;
    const auto scope = m_changes.scope();
    publishDeepSeekPass(pass);
    co_return again;
}

QCoro::Task<bool> HostController::walkDeepSeekHomes(DeepSeekPass &pass, std::stop_token token)
{
    // Without any runtime the pass publishes its record with nothing prepared and no issue.
    if (!pass.record.hasRuntime || !deepSeekPassMayGoOn(token))
        co_return false;
    try {
        pass.archive = stageDeepSeekPlugin();
    } catch (const std::exception &error) {
        pass.record.issue = describe(error);
        co_return false;
    }
    for (const DeepSeekProfile profile : kPreparedProfiles) {
        const bool desktopProfile = profile == DeepSeekProfile::desktop;
        // The desktop profile installs through the desktop application's command line, the other
        // profiles through dsh; a missing tool skips that profile in every home.
        const std::optional<QString> tool =
            desktopProfile ? (pass.desktop ? pass.desktop->cli() : std::nullopt) : pass.dsh;
        if (!tool)
            continue;
        for (const QString &home : std::as_const(pass.homes)) {
            if (!deepSeekPassMayGoOn(token))
                co_return false;
            // Homes whose approval was withdrawn since the pass began are skipped.
            if (!m_configuration.approvedDeepSeekHomes().contains(home))
                continue;
            const bool installed = DeepSeekPluginInstallation::installed(profile, home);
            // The first desktop home found installed becomes the prepared one, even before any
            // update.
            if (desktopProfile && installed && !pass.record.preparedDesktopHome)
                pass.record.preparedDesktopHome = home;
            // A running desktop application is updated through the runner instead of being changed
            // directly.
            if (desktopProfile && pass.desktop && DeepSeekDesktop::isRunning()) {
                const bool goOn = co_await prepareRunningDeepSeekDesktop(pass, home, token);
                if (!goOn)
                    co_return false;
                continue;
            }
            // With the desktop not running, any deferred update for this home is forgotten.
            if (desktopProfile)
                m_deepSeekPreparationRunner.forgetUpdate(home);
            if (DeepSeekPluginInstallation::state(profile, home, pass.archive) ==
                DeepSeekPluginInstallation::InstallationState::current)
                continue;
            const bool active = co_await isDeepSeekProfileActive(profile, token);
            if (!deepSeekPassMayGoOn(token))
                co_return false;
            if (!m_configuration.approvedDeepSeekHomes().contains(home))
                continue;
            const bool running = pass.desktop && DeepSeekDesktop::isRunning();
            // A busy profile, or one the desktop UI has to handle, is left alone; only busy ones
            // ask for a follow-up, while guidance goes to the first desktop home without an
            // install.
            if (active || DeepSeekPluginInstallation::usesDesktopUI(profile, home, running)) {
                if (desktopProfile && !installed && !pass.record.desktopGuidance) {
                    pass.record.desktopGuidance = DeepSeekDesktopGuidance{
                        home, DeepSeekPluginInstallation::hasDependency(profile, home)};
                }
                if (active)
                    pass.retry = true;
                continue;
            }
            QProcessEnvironment environment = launchEnvironment();
            environment.insert(QStringLiteral("DSH_HOME"), home);
            std::optional<QString> failure;
            try {
                // Background priority, unlike the user's own change.
                co_await DeepSeekPluginInstallation::change(
                    m_clock, *tool, profile, pass.archive, std::move(environment),
                    DeepSeekPluginInstallation::Priority::background, token);
            } catch (const Cancelled &) {
                throw;
            } catch (const std::exception &error) {
                failure = describe(error);
            }
            if (token.stop_requested())
                throw Cancelled();
            // Only the first failure reaches the record; later ones are logged. Example: if web
            // and then headless both fail, the issue names web.
            if (failure) {
                qCDebug(hostLog) << "DeepSeek plug-in change failed for the profile" << toString(profile);
                if (!pass.record.issue)
                    pass.record.issue =
                        connectionLabel(profile) + QStringLiteral(" 连接准备失败。") + *failure;
                continue;
            }
            if (desktopProfile && !pass.record.preparedDesktopHome)
                pass.record.preparedDesktopHome = home;
            pass.changed = true;
        }
    }
    // True when something was left for a follow-up pass.
    co_return pass.retry;
}

QCoro::Task<bool> HostController::prepareRunningDeepSeekDesktop(DeepSeekPass &pass, QString home,
                                                                std::stop_token token)
{
    DeepSeekDesktopUpdateState outcome = DeepSeekDesktopUpdateState::deferred;
    const Clock::Instant now = m_clock.now();
    // An update is tried only after a status read and when no deferral lies in the future;
    // otherwise the outcome stays deferred. Example: a failure at time t defers until t plus
    // kUpdateRetryDelay, and passes before then only set retry.
    const auto retryAfter = m_deepSeekPreparationRunner.updateRetryAfter(home);
    if (m_status && !(retryAfter && *retryAfter > now)) {
        bool failed = false;
        try {
            const HostCommand host = bundledHost(QStringLiteral("deepseek-cli"));
            outcome = co_await m_deepSeekPreparationRunner.updateRunningDesktop(
                host.node, host.script, home, m_data.directory(), launchEnvironment(), token);
        } catch (const std::exception &) {
            failed = true;
        }
        if (token.stop_requested())
            co_return false;
        if (failed) {
            // Not shown: the next request for this home waits a while.
            qCDebug(hostLog, "the running DeepSeek desktop application did not update its plug-in");
            // Failures are not shown; the home waits for the retry delay.
            m_deepSeekPreparationRunner.deferUpdate(home, m_clock.now() +
                                                              DeepSeekPreparationRunner::kUpdateRetryDelay);
            outcome = DeepSeekDesktopUpdateState::deferred;
        } else {
            m_deepSeekPreparationRunner.forgetUpdate(home);
        }
    }
    if (!deepSeekPassMayGoOn(token))
        co_return false;
    // A home no longer approved leaves the record untouched, but the pass goes on.
    if (!m_configuration.approvedDeepSeekHomes().contains(home))
        co_return true;
    switch (outcome) {
    case DeepSeekDesktopUpdateState::current:
    case DeepSeekDesktopUpdateState::updated:
        if (!pass.record.preparedDesktopHome)
            pass.record.preparedDesktopHome = home;
        break;
    case DeepSeekDesktopUpdateState::deferred:
        pass.retry = true;
        // A deferral keeps the previously published prepared home if it is this one, so the wait
        // does not hide it.
        if (!pass.record.preparedDesktopHome && m_deepSeekPreparation.preparedDesktopHome == home)
            pass.record.preparedDesktopHome = home;
        break;
    case DeepSeekDesktopUpdateState::setup:
        pass.retry = true;
        // Setup needs the user: the first such home gets guidance.
        if (!pass.record.desktopGuidance) {
            pass.record.desktopGuidance = DeepSeekDesktopGuidance{
                home, DeepSeekPluginInstallation::hasDependency(DeepSeekProfile::desktop, home)};
        }
        break;
    }
    co_return true;
}

void HostController::publishDeepSeekPass(DeepSeekPass &pass)
{
    DeepSeekPreparation &record = pass.record;
    // A guidance home that the status already reports connected counts as prepared.
    if (record.desktopGuidance && isDeepSeekDesktopConnected(record.desktopGuidance->home))
        record.preparedDesktopHome = record.desktopGuidance->home;
    // A prepared desktop home makes guidance unnecessary, so the record carries one or the other.
    if (record.preparedDesktopHome)
        record.desktopGuidance.reset();
    m_changes.publish(m_deepSeekPreparation, record);
    // Only a pass that installed something asks for a reload, and only with a live service.
    if (pass.changed && hasService() && !isStopping()) {
        m_deepSeekHostReloadPending = true;
        reloadDeepSeekHostIfReady();
    }
}

} // namespace veltrano
