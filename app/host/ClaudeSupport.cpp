/*
 * Runs the Claude agent's plug-in lifecycle against the host service: a periodic automatic status
 * check with back-off, a plug-in upgrade at start-up, an interactive install that may sign in
 * through a terminal, and opening the agent in a terminal for the current project. The coroutines
 * live in two TaskHandles, for setup or check and for upgrade, and every entry point that starts
 * one first returns if either is running. All state goes out through the host's ChangeBatch under
 * a scope, so observers see each step's changes together. m_claudeLocallyReadyUntil is a short
 * grace window in which canOpenClaude trusts the local result before the service's status report
 * catches up. The cancel helpers set the resulting state, so the coroutines return without
 * publishing when they see Cancelled or a stop request.
 */
#include "ClaudeSupport.h"

#include "AgentToolSearch.h"
#include "platform/ApplicationRegistry.h"
#include "platform/ChangeBatch.h"
#include "platform/Errors.h"
#include "shared/AppData.h"
#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <utility>

namespace veltrano {

namespace {
using namespace std::chrono_literals;

// Minimum spacing of automatic checks: prepareClaudeAutomatically moves m_check.next this far
// ahead before it starts a check, so a check begun at T leaves the next one eligible at T+60s
// whatever its result.
constexpr Duration kCheckInterval = 60s;
// Grace after a successful check, upgrade or setup: canOpenClaude answers true until then, unless
// endClaudeGraceIfDue ends it earlier because the status reports ready.
constexpr Duration kLocalReadyGrace = 35s;
// The sign-in wait starts once the terminal has opened and polls every kLoginPoll, about 600 polls
// before it times out.
constexpr Duration kLoginWait = 300s;
constexpr Duration kLoginPoll = 500ms;

// Failure messages published as ClaudeSetup::failed. kServiceStoppedText is shared by
// installClaudePlugin and waitForClaudeLogin, and kEnableFirstText by every refusal in openClaude.
const QString kOfflineText = QStringLiteral("暂时无法检查 Claude Code，会自动重试。");
const QString kEnableFirstText = QStringLiteral("请先在「agent」中启用 Claude Code。");
const QString kServiceStoppedText = QStringLiteral("Veltrano 服务已停止。请重新启用 Claude Code。");
const QString kPluginUnconfirmedText = QStringLiteral("Claude Code 未确认插件已启用。请重试。");

// Removes the sign-in marker folder on every way out, ignoring failures.
struct MarkerRemoval {
    QString folder;
    // Runs when waitForClaudeLogin's frame is destroyed: on return, on a thrown AppError or
    // Cancelled, and when the task is cancelled. The completion file inside the folder goes with
    // it.
    ~MarkerRemoval() { QDir(folder).removeRecursively(); }
};
} // namespace

// The runner shares the host clock, and the first automatic check is due at once.
ClaudeSupport::ClaudeSupport(HostServiceAccess &host) : m_host(host), m_runner(host.clock())
{
    m_check.dueNow(m_host.clock().now());
}

// The tasks are cancelled with their handles; a queued call goes with the context.
ClaudeSupport::~ClaudeSupport() = default;

ChangeBatch &ClaudeSupport::changes()
{
    // Every publish, mark and scope in this class goes through the host's batch, so it merges with
    // the host's own changes.
    return m_host.changes();
}

bool ClaudeSupport::canOpenClaude() const
{
    // Any setup state other than idle refuses, whether busy or failed, so a published failure
    // blocks opening until a check clears it.
    if (!m_host.hasService() || m_host.isStopping() || m_claudeSetup.kind() != ClaudeSetup::Kind::idle)
        return false;
    // Inside the grace window the agent status is not consulted. For example, with the window
    // ending at T+35s, a call at T+10s returns true even while the status still reports setup.
    if (m_claudeLocallyReadyUntil && *m_claudeLocallyReadyUntil > m_host.clock().now())
        return true;
    const auto claude = m_host.agentStatus(toString(Agent::claude));
    return claude && claude->status == QLatin1String("ready");
}

bool ClaudeSupport::claudeDesktopIsInstalled() const
{
    // Looks the desktop application up in the system registry on every call; nothing is cached
    // here.
    return m_host.toolSearch(ApplicationRegistry::system()).claudeDesktopIsInstalled();
}

void ClaudeSupport::setClaudeSetup(ClaudeSetup setup)
{
    // Opens its own scope because coroutines call this after resuming, outside any caller's scope.
    const auto scope = changes().scope();
    changes().publish(m_claudeSetup, std::move(setup));
}

void ClaudeSupport::afterClaudeTask(std::function<void()> call)
{
    // Queued on m_context, so the call runs on a later event-loop turn, after the coroutine has
    // returned and its TaskHandle no longer reports running. If m_context is destroyed first, the
    // call is dropped.
    QMetaObject::invokeMethod(
        &m_context,
        [this, call = std::move(call)] {
            const auto scope = changes().scope();
            changes().mark(); // the task's end is a change of its own (isUpdatingClaudePlugin)
            if (call)
                call();
        },
        Qt::QueuedConnection);
}

void ClaudeSupport::cancelClaudeSetupTask()
{
    // Idempotent: with no task running, nothing is published or marked.
    if (!m_setupTask.isRunning())
        return;
    // The task unwinds inside cancel() without touching us; its cancellation outcome is ours to set.
    m_setupTask.cancel();
    // Only busy states are reset. A failure message published before the cancel stays visible.
    if (m_claudeSetup.isBusy())
        changes().publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
    changes().mark();
}

void ClaudeSupport::cancelClaudeUpgradeTask()
{
    // Same steps as cancelClaudeSetupTask for the upgrade task. Only quitting calls it, so
    // stopping the service leaves an upgrade running.
    if (!m_upgradeTask.isRunning())
        return;
    m_upgradeTask.cancel();
    if (m_claudeSetup.isBusy())
        changes().publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
    changes().mark();
}

void ClaudeSupport::endClaudeGraceIfDue()
{
    if (!m_claudeLocallyReadyUntil)
        return;
    // Either a status report of ready or the deadline ends the grace. The mark makes observers
    // re-read canOpenClaude, whose answer may change now.
    const bool reported =
        m_host.status() && StatusMonitor::reportsReady(*m_host.status(), toString(Agent::claude));
    if (reported || m_host.clock().now() >= *m_claudeLocallyReadyUntil) {
        m_claudeLocallyReadyUntil.reset();
        changes().mark();
    }
}

QCoro::Task<ClaudeReadiness>
ClaudeSupport::runClaudeCommand(ClaudeCommand command, std::optional<QString> project, std::stop_token token)
{
    // The request is rebuilt for each command from the bundled "main" host command, the current
    // configuration and the launch environment, so a settings change applies to the next command.
    const HostCommand host = m_host.bundledHost(QStringLiteral("main"));
    ClaudeCommandRunner::Host request{host.node, host.script, m_host.data().configuration(),
                                      m_host.launchEnvironment()};
    // The runner outlives every task of ours: it is declared before them.
    co_return co_await m_runner.run(command, std::move(project), std::move(request), std::move(token));
}

void ClaudeSupport::prepareClaudeAutomatically()
{
    // Each guard is cheap; the check runs only when it is due, nothing of ours runs, the service
    // is up, and the agent cannot be opened yet.
    if (!m_host.canStart() || !m_host.hasService() || m_host.isStopping() || canOpenClaude() ||
        m_setupTask.isRunning() || m_upgradeTask.isRunning() || m_host.clock().now() < m_check.next)
        return;
    const auto scope = changes().scope();
    // Moved ahead before the executable test, so a missing executable is retried only after
    // kCheckInterval and not on every call.
    m_check.next = m_host.clock().now() + kCheckInterval;
    if (!m_host.agentExecutable(Agent::claude))
        return;
    // Busy before the task starts, so observers never see idle while a check is under way.
    changes().publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::installing));
    m_setupTask.start([this](std::stop_token token) { return automaticClaudeCheck(token); });
}

// Maps the status reply onto the state. Signed out marks that login is needed. Ready and signed in
// resets the back-off, opens the grace and goes idle. Offline fails with kOfflineText. Any account
// other than signedIn goes idle. A signed-in account whose status is neither ready nor offline
// publishes nothing here and gets a non-interactive install below.
QCoro::Task<void> ClaudeSupport::automaticClaudeCheck(std::stop_token token)
{
    std::optional<ClaudeReadiness> reply;
    try {
        reply = co_await runClaudeCommand(ClaudeCommand::status, std::nullopt, token);
    } catch (const Cancelled &) {
        co_return; // the canceller sets the state
    } catch (const std::exception &error) {
        // A failure caused by a stop belongs to the canceller, like Cancelled.
        if (token.stop_requested())
            co_return;
        // With no reply, both reply blocks below are skipped and the failure stands.
        reply.reset();
        const auto scope = changes().scope();
        changes().publish(m_claudeSetup, ClaudeSetup::failed(describe(error)));
    }
    if (token.stop_requested())
        co_return;
    if (reply) {
        const auto scope = changes().scope();
        changes().publish(m_claudeLoginNeeded, reply->account == QLatin1String("signedOut"));
        if (reply->isReadyAndSignedIn()) {
            m_check.backoff = AgentRecoveryBackoff();
            m_claudeLocallyReadyUntil = m_host.clock().now() + kLocalReadyGrace;
            changes().publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
        } else if (reply->status == QLatin1String("offline")) {
            changes().publish(m_claudeSetup, ClaudeSetup::failed(kOfflineText));
        } else if (reply->account != QLatin1String("signedIn")) {
            changes().publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
        }
    }
    // installClaudePlugin sets the final state itself; with interactive false, a signed-out result
    // ends idle instead of opening a terminal.
    if (reply && reply->status != QLatin1String("ready") && reply->status != QLatin1String("offline") &&
        reply->account == QLatin1String("signedIn")) {
        co_await installClaudePlugin(false, token);
        if (token.stop_requested())
            co_return;
    }
    const auto scope = changes().scope();
    // After a failure the back-off delay replaces the flat interval set in
    // prepareClaudeAutomatically. After a success m_check.next stays where it was, and the
    // back-off was reset above.
    if (m_claudeSetup.kind() == ClaudeSetup::Kind::failed)
        m_check.next = m_host.clock().now() + m_check.backoff.nextDelay();
    changes().mark();
}

void ClaudeSupport::upgradeClaudePluginOnStartup()
{
    // Refuses while a check or setup runs, so the two tasks never overlap through these entry
    // points.
    if (m_upgradeTask.isRunning() || m_setupTask.isRunning() || !m_host.agentExecutable(Agent::claude))
        return;
    const auto scope = changes().scope();
    changes().publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::updating));
    m_upgradeTask.start([this](std::stop_token token) { return upgradeClaudePlugin(token); });
    changes().mark(); // isUpdatingClaudePlugin
}

QCoro::Task<void> ClaudeSupport::upgradeClaudePlugin(std::stop_token token)
{
    try {
        const ClaudeReadiness reply = co_await runClaudeCommand(ClaudeCommand::upgrade, std::nullopt, token);
        if (token.stop_requested())
            co_return;
        // The grace is opened only for ready and signed in, but any successful reply ends idle.
        if (reply.isReadyAndSignedIn())
            m_claudeLocallyReadyUntil = m_host.clock().now() + kLocalReadyGrace;
        setClaudeSetup(ClaudeSetup(ClaudeSetup::Kind::idle));
    } catch (const Cancelled &) {
        co_return; // the canceller sets the state
    } catch (const std::exception &error) {
        if (token.stop_requested())
            co_return;
        setClaudeSetup(ClaudeSetup::failed(describe(error)));
    }
    // Once this task has ended, so that the check sees no upgrade running.
    afterClaudeTask([this] {
        // std::exchange consumes the request so it runs at most once. When the agent can already
        // be opened, the automatic check follows instead, and its own guards decide.
        if (std::exchange(m_claudeSetupRequested, false) && !canOpenClaude())
            setupClaude();
        else
            prepareClaudeAutomatically();
    });
}

void ClaudeSupport::recheckClaude()
{
    if (!m_host.canStart() || m_host.isStopping())
        return;
    const auto scope = changes().scope();
    // Makes the check due now so the time guard in prepareClaudeAutomatically passes; the other
    // guards still apply.
    m_check.dueNow(m_host.clock().now());
    if (!m_host.hasService())
        m_host.startService();
    prepareClaudeAutomatically();
}

void ClaudeSupport::setupClaude()
{
    // Silently ignored while either task runs.
    if (m_setupTask.isRunning() || m_upgradeTask.isRunning())
        return;
    const auto scope = changes().scope();
    changes().publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::installing));
    // Drops the grace so canOpenClaude depends on the status until this setup ends and may open a
    // new grace.
    m_claudeLocallyReadyUntil.reset();
    m_setupTask.start([this](std::stop_token token) { return interactiveClaudeSetup(token); });
}

QCoro::Task<void> ClaudeSupport::interactiveClaudeSetup(std::stop_token token)
{
    co_await installClaudePlugin(true, token);
}

// Clears the host's problem and notice, checks the account, pause, executable and service in turn,
// failing with a message at the first that does not hold, then runs the setup command. Signed out
// makes a non-interactive call go idle with login needed; an interactive call goes to signingIn,
// waits for the terminal sign-in and re-queries the status. Success ends idle with a new grace
// only if the same service is still running.
QCoro::Task<void> ClaudeSupport::installClaudePlugin(bool interactive, std::stop_token token)
{
    // Fails with `text`: claudeSetup = failed(text).
    const auto fail = [this](const QString &text) { setClaudeSetup(ClaudeSetup::failed(text)); };
    {
        const auto scope = changes().scope();
        m_host.publishProblem(std::nullopt);
        m_host.publishNotice(std::nullopt);
    }
    if (token.stop_requested())
        co_return; // the canceller sets the state
    if (!m_host.isAccountConnected()) {
        fail(QStringLiteral("请先在此 Mac 登录 Veltrano。"));
        co_return;
    }
    if (m_host.isPaused()) {
        fail(QStringLiteral("请在「设备」恢复服务。"));
        co_return;
    }
    const auto executable = m_host.agentExecutable(Agent::claude);
    if (!executable) {
        fail(QStringLiteral("找不到 Claude Code CLI。"));
        co_return;
    }
    // startService may not leave a service running, so the next test checks again and reports the
    // host's problem, or a generic text when there is none.
    if (!m_host.hasService())
        m_host.startService();
    if (!m_host.hasService() || m_host.isStopping()) {
        fail(m_host.problem().value_or(QStringLiteral("无法启动本机 Veltrano 服务。")));
        co_return;
    }
    // The pid from before the commands: a different pid at the end means the plug-in was set up
    // against a service that has since been replaced.
    const qint64 service = m_host.servicePid();
    try {
        const ClaudeReadiness setup = co_await runClaudeCommand(ClaudeCommand::setup, std::nullopt, token);
        if (token.stop_requested())
            co_return;
        if (setup.account == QLatin1String("signedOut")) {
            const auto scope = changes().scope();
            changes().publish(m_claudeLoginNeeded, true);
            if (!interactive) {
                changes().publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
                co_return;
            }
            changes().publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::signingIn));
        } else if (!setup.isReadyAndSignedIn()) {
            fail(kPluginUnconfirmedText);
            co_return;
        }
        if (setup.account == QLatin1String("signedOut")) {
            co_await waitForClaudeLogin(*executable, token);
            if (token.stop_requested())
                co_return;
            const ClaudeReadiness status =
                co_await runClaudeCommand(ClaudeCommand::status, std::nullopt, token);
            if (token.stop_requested())
                co_return;
            if (status.account != QLatin1String("signedIn")) {
                fail(QStringLiteral("Claude Code 登录尚未完成。请重试。"));
                co_return;
            }
            if (status.status != QLatin1String("ready")) {
                fail(kPluginUnconfirmedText);
                co_return;
            }
        }
    } catch (const Cancelled &) {
        co_return; // the canceller sets the state
    } catch (const std::exception &error) {
        if (!token.stop_requested())
            fail(describe(error));
        co_return;
    }
    const auto scope = changes().scope();
    changes().publish(m_claudeLoginNeeded, false);
    // Without the grace, canOpenClaude would wait for the next status report even after a
    // successful setup.
    if (m_host.hasService() && m_host.servicePid() == service && !m_host.isStopping()) {
        m_claudeLocallyReadyUntil = m_host.clock().now() + kLocalReadyGrace;
        changes().publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
    } else {
        changes().publish(m_claudeSetup, ClaudeSetup::failed(kServiceStoppedText));
    }
}

// Creates a uniquely named marker folder in the data directory, opens a terminal running the
// sign-in with the completion path inside that folder, then polls until a file exists there, the
// deadline passes, the service stops, or a stop is requested.
QCoro::Task<void> ClaudeSupport::waitForClaudeLogin(QString executable, std::stop_token token)
{
    const QString marker = m_host.data().file(QStringLiteral(".claude-login-") +
                                              QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString completion = marker + QStringLiteral("/finished");
    // Runs before mkdir, which creates only the last path component.
    m_host.data().prepare();
    if (::mkdir(QFile::encodeName(marker).constData(), 0700) != 0)
        throw SystemError::posix(errno, QStringLiteral("无法在 Veltrano 数据目录中创建文件。"));
    // Built only after mkdir succeeded, so a failed mkdir never removes anything.
    const MarkerRemoval removal{marker};
    co_await m_host.openTerminal(std::move(executable), loginArguments(Agent::claude),
                                 QStringLiteral("claude-login"), std::nullopt, true, completion, std::nullopt,
                                 token);
    const Clock::Instant deadline = m_host.clock().now() + kLoginWait;
    while (true) {
        if (token.stop_requested())
            throw Cancelled();
        // Checked before the completion file, so a file appearing exactly at the deadline counts
        // as a timeout; one at T+299.5s is still seen.
        if (m_host.clock().now() >= deadline)
            throw AppError(QStringLiteral("等待 Claude Code 登录超时。请重试。"));
        if (QFileInfo::exists(completion))
            co_return;
        if (!m_host.hasService() || m_host.isStopping())
            throw AppError(kServiceStoppedText);
        co_await m_host.clock().sleep(kLoginPoll, token);
    }
}

QCoro::Task<OpenOutcome> ClaudeSupport::openClaude()
{
    // Tied to the host's lifetime token, so quitting the host ends an open in progress.
    return openClaude(m_host.lifetime());
}

// Clears the problem and notice, checks readiness, asks the host for the terminal's project root,
// then re-checks the agent's status for that project before opening a terminal in it. Failures
// publish a host problem and return failed.
QCoro::Task<OpenOutcome> ClaudeSupport::openClaude(std::stop_token token)
{
    const auto fail = [this](const QString &text) {
        const auto scope = changes().scope();
        m_host.publishProblem(text);
        return OpenOutcome::failed;
    };
    {
        const auto scope = changes().scope();
        m_host.publishProblem(std::nullopt);
        m_host.publishNotice(std::nullopt);
    }
    const auto executable = m_host.agentExecutable(Agent::claude);
    if (!canOpenClaude() || !m_host.hasService() || !executable)
        co_return fail(kEnableFirstText);
    const qint64 service = m_host.servicePid();
    try {
        const QString project = co_await m_host.terminalProjectRoot(token);
        if (token.stop_requested())
            co_return OpenOutcome::failed;
        const ClaudeReadiness reply = co_await runClaudeCommand(ClaudeCommand::status, project, token);
        if (token.stop_requested())
            co_return OpenOutcome::failed;
        // The reply was about a service that is going or gone; the one that follows (a new host
        // token, changed settings) is asked again once it is back.
        const bool replaced = m_host.hasService() && m_host.servicePid() != service;
        // No problem is published: the caller retries once the service is back.
        if (replaced || m_host.isRestarting())
            co_return OpenOutcome::notYet;
        if (!m_host.hasService() || !canOpenClaude())
            co_return fail(kEnableFirstText);
        if (!reply.isReadyAndSignedIn()) {
            const auto scope = changes().scope();
            // A busy task owns the state, so it is left alone; otherwise the stale grace is
            // dropped and the failure is published so the check can clear it later.
            if (!m_claudeSetup.isBusy()) {
                m_claudeLocallyReadyUntil.reset();
                changes().publish(m_claudeSetup, ClaudeSetup::failed(kEnableFirstText));
            }
            co_return fail(kEnableFirstText);
        }
        // Two project outcomes: explicitly disabled gets its own text, and any value other than
        // ready is reported as unknown.
        if (reply.projectPlugin == QStringLiteral("disabled"))
            co_return fail(QStringLiteral("当前项目未启用 Veltrano 的 Claude Code 插件。"));
        if (reply.projectPlugin != QStringLiteral("ready"))
            co_return fail(QStringLiteral("无法检查当前项目的 Claude Code 插件状态。请重试。"));
        co_await m_host.openTerminal(*executable, {}, QStringLiteral("claude"), std::nullopt, true,
                                     std::nullopt, project, token);
        co_return OpenOutcome::opened;
    } catch (const Cancelled &) {
        // Cancellation returns failed without publishing a problem.
        co_return OpenOutcome::failed;
    } catch (const std::exception &error) {
        if (!token.stop_requested())
            fail(describe(error));
        co_return OpenOutcome::failed;
    }
}

void ClaudeSupport::serviceLaunched()
{
    // A new service gets a check at once.
    m_check.dueNow(m_host.clock().now());
}

void ClaudeSupport::statusChanged(const StatusMonitor::Reaction &reaction)
{
    const auto scope = changes().scope();
    // Both flags come from the status monitor's reaction; a cleared failure returns the setup
    // state to idle even if it was failed.
    if (reaction.claudeCheckDue)
        m_check.dueNow(m_host.clock().now());
    if (reaction.claudeFailureCleared)
        changes().publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
}

void ClaudeSupport::stopRequested()
{
    const auto scope = changes().scope();
    // A pending setup request is dropped with the task, so a later upgrade end does not start
    // setup.
    m_claudeSetupRequested = false;
    cancelClaudeSetupTask();
}

void ClaudeSupport::serviceStopping()
{
    const auto scope = changes().scope();
    // Marks only when a grace was actually set.
    if (std::exchange(m_claudeLocallyReadyUntil, std::nullopt))
        changes().mark();
}

void ClaudeSupport::serviceExited()
{
    const auto scope = changes().scope();
    // The setup or check task is cancelled; a running upgrade is left to finish.
    cancelClaudeSetupTask();
    if (std::exchange(m_claudeLocallyReadyUntil, std::nullopt))
        changes().mark();
}

void ClaudeSupport::quitting()
{
    const auto scope = changes().scope();
    // The task is cancelled first, so its state is reset before the runner's upgrade process is
    // terminated.
    cancelClaudeUpgradeTask();
    m_runner.terminateUpgrade();
}

void ClaudeSupport::toolChanged()
{
    m_check.dueNow(m_host.clock().now()); // a new tool gets its automatic check at once
}

} // namespace veltrano
