/*
 * Prepares the DeepSeek plug-in for each approved home in background passes and publishes what a
 * pass found. schedulePreparation starts prepare on m_runner. If a pass or plug-in work is busy,
 * it only sets m_preparationRequested, and preparationEnded runs that request or a follow-up when
 * the pass asked to go again. prepare fills a Pass, walkHomes stages the bundled archive and
 * visits every profile and home, and prepareRunningDesktop handles a desktop app that is running.
 * publishPass then writes the record and may reload the host. retryPreparation runs a fresh pass
 * alongside a reloadDeepSeek request sent over the service pipe.
 */
#include "DeepSeekSupport.h"

#include "DeepSeekDesktop.h"
#include "DeepSeekPluginInstallation.h"
#include "DesktopHostPipe.h"
#include "HostLogging.h"
#include "HostServiceAccess.h"
#include "platform/Bundle.h"
#include "platform/ChangeBatch.h"
#include "platform/Errors.h"
#include "shared/AppData.h"
#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

namespace veltrano {

namespace {
using namespace std::chrono_literals;

const QString kReloadFailed = QStringLiteral("无法重新加载 DeepSeek 本机设置。");
// How long the reloadDeepSeek reply may take; when it passes, the pipe answers false and
// kReloadFailed is published.
constexpr Duration kRetryReplyLimit = 30s;
// Visiting order of walkHomes: the desktop profile runs through the desktop application's tool,
// the other two through dsh.
constexpr std::array<DeepSeekProfile, 3> kPreparedProfiles{DeepSeekProfile::desktop, DeepSeekProfile::web,
                                                           DeepSeekProfile::headless};
} // namespace

// What one pass carries from home to home.
struct DeepSeekSupport::Pass {
    // Published whole by publishPass; preparedDesktopHome and desktopGuidance each keep the first
    // home that sets them.
    DeepSeekPreparation record;
    std::optional<DeepSeekDesktop> desktop;
    std::optional<QString> dsh;
    QStringList homes; // as approved when the pass began
    // Staged archive path; compared with each home's installed state and handed to the install.
    QString archive;
    // Set when a profile was active, or a running desktop deferred or needs setup; walkHomes
    // returns it, so a follow-up pass is scheduled.
    bool retry = false;
    // At least one install succeeded; only then does publishPass ask for a host reload.
    bool changed = false;
};

void DeepSeekSupport::schedulePreparation(bool showProgress)
{
    if (!canPrepare())
        return;
    // This call supersedes any pending follow-up, whether it starts a pass now or queues one.
    m_runner.cancelFollowUp();
    if (m_runner.isRunning() || m_pluginBusy) {
        // Picked up by preparationEnded once the current pass ends.
        m_preparationRequested = true;
        return;
    }
    if (showProgress) {
        const QStringList homes = m_host.configuration().approvedDeepSeekHomes();
        // Progress shows only when no approved home has the desktop plug-in yet; with two homes
        // and one installed, it stays off.
        const bool desktopReady = std::any_of(homes.begin(), homes.end(), [](const QString &home) {
            return DeepSeekPluginInstallation::installed(DeepSeekProfile::desktop, home);
        });
        if (!desktopReady)
            setPreparing(true);
    }
    m_runner.start([this](std::stop_token token) { return prepare(std::move(token)); },
                   [this](bool again) { preparationEnded(again); });
}

void DeepSeekSupport::preparationEnded(bool again)
{
    const auto scope = m_host.changes().scope();
    setPreparing(false);
    // A request made during the pass wins over the follow-up and starts at once, without progress.
    if (m_preparationRequested) {
        m_preparationRequested = false;
        schedulePreparation(false);
        return;
    }
    // The pass asked to go again, so another run is deferred through the runner rather than
    // started now.
    if (again && canPrepare()) {
        m_runner.startFollowUp([this] {
            const auto scope = m_host.changes().scope();
            schedulePreparation(false);
        });
    }
}

void DeepSeekSupport::cancelPreparation()
{
    m_preparationRequested = false;
    m_runner.cancelFollowUp();
    m_runner.cancel();
}

void DeepSeekSupport::setPreparing(bool preparing)
{
    // Changed in place: GCC 12 takes a copied record's guidance for uninitialized.
    if (m_preparation.isPreparing == preparing)
        return;
    m_preparation.isPreparing = preparing;
    m_host.changes().mark();
}

void DeepSeekSupport::retryPreparation()
{
    DesktopHostPipe *pipe = m_host.pipe();
    // m_retrying keeps a second retry from overlapping one still waiting for its reply.
    if (!m_host.canStart() || !m_host.hasService() || m_host.isStopping() ||
        !m_host.configuration().deepseekEnabled || m_retrying || !pipe)
        return;
    const auto scope = m_host.changes().scope();
    m_host.changes().publish(m_retrying, true);
    m_host.changes().publish(m_retryProblem, std::optional<QString>());
    // The preparing flag and a fresh pass start before the reload request goes out.
    setPreparing(true);
    schedulePreparation(true);
    m_retry.start([this, pipe](std::stop_token token) { return sendRetry(pipe, std::move(token)); });
}

QCoro::Task<void> DeepSeekSupport::sendRetry(DesktopHostPipe *pipe, std::stop_token token)
{
    const bool reloaded =
        co_await pipe->send(QStringLiteral("reloadDeepSeek"), std::nullopt, kRetryReplyLimit, token);
    if (token.stop_requested())
        co_return;
    // An answer from an earlier service, or to a retry cleared meanwhile, is no longer ours.
    if (m_host.pipe() != pipe || !m_retrying)
        co_return;
    const auto scope = m_host.changes().scope();
    // A successful reload re-reads the host status; a false answer, time-out included, becomes
    // m_retryProblem.
    if (reloaded)
        m_host.readStatus();
    else
        m_host.changes().publish(m_retryProblem, std::optional<QString>(kReloadFailed));
    m_host.changes().publish(m_retrying, false);
}

bool DeepSeekSupport::passMayGoOn(const std::stop_token &token) const
{
    // Checked after every await: a stop or canPrepare turning false ends the pass.
    return !token.stop_requested() && canPrepare();
}

QString DeepSeekSupport::stagePlugin() const
{
    const auto archive =
        m_host.bundle().resourcePath(QStringLiteral("deepseek-bridge"), QStringLiteral("tgz"));
    // walkHomes catches this and publishes it as the record's issue.
    if (!archive)
        throw AppError(QStringLiteral("Veltrano 安装包中缺少 DeepSeek 连接插件。"));
    return DeepSeekPluginInstallation::stage(*archive, m_host.data());
}

QCoro::Task<bool> DeepSeekSupport::isProfileActive(DeepSeekProfile profile, std::stop_token token)
{
    // The runner's own view of active profiles decides first; otherwise the agent status must list
    // the profile as ready.
    const auto active = co_await DeepSeekPreparationRunner::activeProfiles(token);
    if (token.stop_requested())
        throw Cancelled();
    if (active.contains(profile))
        co_return true;
    const auto agent = m_host.agentStatus(QStringLiteral("deepseek"));
    if (!agent || !agent->profiles)
        co_return false;
    const QString id = toString(profile);
    co_return std::any_of(agent->profiles->begin(), agent->profiles->end(),
                          [&id](const DeepSeekProfileStatus &entry) {
                              return entry.id == id && entry.status == QLatin1String("ready");
                          });
}

QCoro::Task<bool> DeepSeekSupport::prepare(std::stop_token token)
{
    Pass pass;
    pass.desktop = DeepSeekDesktop::locate();
    pass.dsh = m_host.agentExecutable(Agent::deepseek);
    pass.homes = m_host.configuration().approvedDeepSeekHomes();
    pass.record.canOpenDesktop = pass.desktop.has_value();
    // Either the desktop app or dsh counts as a runtime; only the desktop app allows opening it.
    pass.record.hasRuntime = pass.desktop.has_value() || pass.dsh.has_value();
    bool again = false;
    try {
        again = co_await walkHomes(pass, token);
    } catch (const Cancelled &) {
        // A cancelled install ends the pass without asking for a follow-up.
        again = false;
    }
    // A pass stopped by its guard publishes nothing; the previous record stays.
    if (!passMayGoOn(token))
        co_return again;
    const auto scope = m_host.changes().scope();
    publishPass(pass);
    co_return again;
}

QCoro::Task<bool> DeepSeekSupport::walkHomes(Pass &pass, std::stop_token token)
{
    // Without a runtime the record is still published, with nothing staged.
    if (!pass.record.hasRuntime || !passMayGoOn(token))
        co_return false;
    try {
        pass.archive = stagePlugin();
    } catch (const std::exception &error) {
        // A staging failure ends the walk with no retry; the issue is published.
        pass.record.issue = describe(error);
        co_return false;
    }
    for (const DeepSeekProfile profile : kPreparedProfiles) {
        const bool desktopProfile = profile == DeepSeekProfile::desktop;
        const std::optional<QString> tool =
            desktopProfile ? (pass.desktop ? pass.desktop->cli() : std::nullopt) : pass.dsh;
        if (!tool)
            continue;
        for (const QString &home : std::as_const(pass.homes)) {
            if (!passMayGoOn(token))
                co_return false;
            // Approval is re-read live, since homes may be withdrawn during earlier awaits;
            // pass.homes is only the starting snapshot.
            if (!m_host.configuration().approvedDeepSeekHomes().contains(home))
                continue;
            const bool installed = DeepSeekPluginInstallation::installed(profile, home);
            if (desktopProfile && installed && !pass.record.preparedDesktopHome)
                pass.record.preparedDesktopHome = home;
            // A running desktop app is updated in place, never installed into; its outcome decides
            // the record.
            if (desktopProfile && pass.desktop && DeepSeekDesktop::isRunning()) {
                const bool goOn = co_await prepareRunningDesktop(pass, home, token);
                if (!goOn)
                    co_return false;
                continue;
            }
            // The desktop is not running, so any earlier update deferral for this home no longer
            // applies.
            if (desktopProfile)
                m_runner.forgetUpdate(home);
            if (DeepSeekPluginInstallation::state(profile, home, pass.archive) ==
                DeepSeekPluginInstallation::InstallationState::current)
                continue;
            const bool active = co_await isProfileActive(profile, token);
            if (!passMayGoOn(token))
                co_return false;
            // Re-checked because isProfileActive awaited.
            if (!m_host.configuration().approvedDeepSeekHomes().contains(home))
                continue;
            const bool running = pass.desktop && DeepSeekDesktop::isRunning();
            // An active profile, or a home whose desktop UI uses it, is left alone this pass; a
            // desktop home without the plug-in gets guidance.
            if (active || DeepSeekPluginInstallation::usesDesktopUI(profile, home, running)) {
                if (desktopProfile && !installed && !pass.record.desktopGuidance) {
                    pass.record.desktopGuidance = DeepSeekDesktopGuidance{
                        home, DeepSeekPluginInstallation::hasDependency(profile, home)};
                }
                if (active)
                    pass.retry = true;
                continue;
            }
            QProcessEnvironment environment = m_host.launchEnvironment();
            // Points the tool at this home.
            environment.insert(QStringLiteral("DSH_HOME"), home);
            std::optional<QString> failure;
            try {
                co_await DeepSeekPluginInstallation::change(
                    m_host.clock(), *tool, profile, pass.archive, std::move(environment),
                    DeepSeekPluginInstallation::Priority::background, token);
            } catch (const Cancelled &) {
                // Cancellation propagates to prepare; any other error only marks this home as
                // failed.
                throw;
            } catch (const std::exception &error) {
                failure = describe(error);
            }
            if (token.stop_requested())
                throw Cancelled();
            if (failure) {
                qCDebug(hostLog) << "DeepSeek plug-in change failed for the profile" << toString(profile);
                // Only the first failure is kept, prefixed with the profile's label; later homes
                // still proceed.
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
    co_return pass.retry;
}

QCoro::Task<bool> DeepSeekSupport::prepareRunningDesktop(Pass &pass, QString home, std::stop_token token)
{
    // Stays deferred when the update is skipped below.
    DeepSeekDesktopUpdateState outcome = DeepSeekDesktopUpdateState::deferred;
    const Clock::Instant now = m_host.clock().now();
    const auto retryAfter = m_runner.updateRetryAfter(home);
    // The update runs only with a host status and no deferral still ahead; a retryAfter later than
    // now skips it.
    if (m_host.status() && !(retryAfter && *retryAfter > now)) {
        bool failed = false;
        try {
            const HostCommand host = m_host.bundledHost(QStringLiteral("deepseek-cli"));
            outcome = co_await m_runner.updateRunningDesktop(
                host.node, host.script, home, m_host.data().directory(), m_host.launchEnvironment(), token);
        } catch (const std::exception &) {
            failed = true;
        }
        if (token.stop_requested())
            co_return false;
        if (failed) {
            // Not shown: the next request for this home waits a while.
            qCDebug(hostLog, "the running DeepSeek desktop application did not update its plug-in");
            // Blocks this home's updates until now plus kUpdateRetryDelay and counts as deferred,
            // so the pass asks for a retry.
            m_runner.deferUpdate(home, m_host.clock().now() + DeepSeekPreparationRunner::kUpdateRetryDelay);
            outcome = DeepSeekDesktopUpdateState::deferred;
        } else {
            m_runner.forgetUpdate(home);
        }
    }
    if (!passMayGoOn(token))
        co_return false;
    // A home withdrawn meanwhile is left out of the record, but the walk goes on.
    if (!m_host.configuration().approvedDeepSeekHomes().contains(home))
        co_return true;
    switch (outcome) {
    case DeepSeekDesktopUpdateState::current:
    case DeepSeekDesktopUpdateState::updated:
        if (!pass.record.preparedDesktopHome)
            pass.record.preparedDesktopHome = home;
        break;
    case DeepSeekDesktopUpdateState::deferred:
        pass.retry = true;
        // A deferred update keeps this home as prepared only if the last published record already
        // said so.
        if (!pass.record.preparedDesktopHome && m_preparation.preparedDesktopHome == home)
            pass.record.preparedDesktopHome = home;
        break;
    case DeepSeekDesktopUpdateState::setup:
        pass.retry = true;
        if (!pass.record.desktopGuidance) {
            pass.record.desktopGuidance = DeepSeekDesktopGuidance{
                home, DeepSeekPluginInstallation::hasDependency(DeepSeekProfile::desktop, home)};
        }
        break;
    }
    co_return true;
}

void DeepSeekSupport::publishPass(Pass &pass)
{
    DeepSeekPreparation &record = pass.record;
    // A guided home that is in fact connected counts as prepared; once any home is prepared,
    // guidance is dropped, so the record never holds both.
    if (record.desktopGuidance && isDesktopConnected(record.desktopGuidance->home))
        record.preparedDesktopHome = record.desktopGuidance->home;
    if (record.preparedDesktopHome)
        record.desktopGuidance.reset();
    m_host.changes().publish(m_preparation, record);
    // A reload is requested only for a pass that changed something while the service runs and is
    // not stopping.
    if (pass.changed && m_host.hasService() && !m_host.isStopping()) {
        m_hostReloadPending = true;
        reloadHostIfReady();
    }
}

} // namespace veltrano
