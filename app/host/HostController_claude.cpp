/*
 * Gives Claude Code support: an automatic readiness check, a plug-in upgrade at start-up, an
 * interactive setup with sign-in in a terminal, and opening Claude Code in a terminal for the
 * current project. Each step runs a command through runClaudeCommand() and publishes its outcome
 * into claudeSetup, claudeLoginNeeded, problem or notice inside a change scope. The setup and
 * upgrade tasks never both start; whoever cancels one publishes its idle state, so the tasks
 * return quietly on Cancelled or a stopped token. A confirmed readiness opens a short grace during
 * which canOpenClaude() trusts it before the service's status reports it.
 */
#include "HostController.h"

#include "AgentToolSearch.h"
#include "platform/ApplicationRegistry.h"
#include "platform/Errors.h"
#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>

namespace veltrano {

namespace {
using namespace std::chrono_literals;

// Least spacing between automatic checks; after a failure the back-off's delay is used instead.
constexpr Duration kCheckInterval = 60s;
// How long a readiness confirmed by our own command counts before the service's status must report
// it.
constexpr Duration kLocalReadyGrace = 35s;
// The terminal sign-in is polled every kLoginPoll for up to this long, so at most about 600 polls.
constexpr Duration kLoginWait = 300s;
constexpr Duration kLoginPoll = 500ms;

const QString kOfflineText = QStringLiteral("暂时无法检查 Claude Code，会自动重试。");
const QString kEnableFirstText = QStringLiteral("请先在「agent」中启用 Claude Code。");
const QString kServiceStoppedText = QStringLiteral("Veltrano 服务已停止。请重新启用 Claude Code。");
const QString kPluginUnconfirmedText = QStringLiteral("Claude Code 未确认插件已启用。请重试。");

// Removes the sign-in marker folder on every way out, ignoring failures.
struct MarkerRemoval {
    QString folder;
    ~MarkerRemoval() { QDir(folder).removeRecursively(); }
};
} // namespace

// Needs a running, non-stopping service and no setup in progress. Within the local grace the
// answer is true without looking at the status; otherwise only a claude entry whose status is
// "ready" counts.
bool HostController::canOpenClaude() const
{
    if (!hasService() || isStopping() || m_claudeSetup.kind() != ClaudeSetup::Kind::idle)
        return false;
    if (m_claudeLocallyReadyUntil && *m_claudeLocallyReadyUntil > m_clock.now())
        return true;
    const auto claude = agentStatus(toString(Agent::claude));
    return claude && claude->status == QLatin1String("ready");
}

bool HostController::claudeDesktopIsInstalled() const
{
    return toolSearch(ApplicationRegistry::system()).claudeDesktopIsInstalled();
}

// Opens its own scope, so a call from a coroutine resumed outside any operation still publishes as
// one change.
void HostController::setClaudeSetup(ClaudeSetup setup)
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_claudeSetup, std::move(setup));
}

void HostController::afterClaudeTask(std::function<void()> call)
{
    // Queued to a later event-loop turn, so the call runs once the task's coroutine has returned
    // and its handle no longer reports it running.
    QMetaObject::invokeMethod(
        this,
        [this, call = std::move(call)] {
            const auto scope = m_changes.scope();
            m_changes.mark(); // the task's end is a change of its own (isUpdatingClaudePlugin)
            if (call)
                call();
        },
        Qt::QueuedConnection);
}

void HostController::cancelClaudeSetupTask()
{
    if (!m_claudeSetupTask.isRunning())
        return;
    // The task unwinds inside cancel() without touching us; its cancellation outcome is ours to set.
    m_claudeSetupTask.cancel();
    if (m_claudeSetup.isBusy())
        m_changes.publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
    // Marked even when the state was not busy, because whether the task runs is itself part of
    // what is published.
    m_changes.mark();
}

void HostController::cancelClaudeUpgradeTask()
{
    if (!m_claudeUpgradeTask.isRunning())
        return;
    m_claudeUpgradeTask.cancel();
    if (m_claudeSetup.isBusy())
        m_changes.publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
    m_changes.mark();
}

// The grace ends at whichever comes first: the service's status reporting Claude ready, or the
// deadline. For example, a grace set at t whose status turns ready at t+10s ends then; without
// such a report it ends at t+35s.
void HostController::endClaudeGraceIfDue()
{
    if (!m_claudeLocallyReadyUntil)
        return;
    const bool reported = m_status && StatusMonitor::reportsReady(*m_status, toString(Agent::claude));
    if (reported || m_clock.now() >= *m_claudeLocallyReadyUntil) {
        m_claudeLocallyReadyUntil.reset();
        m_changes.mark();
    }
}

QCoro::Task<ClaudeReadiness>
HostController::runClaudeCommand(ClaudeCommand command, std::optional<QString> project, std::stop_token token)
{
    // bundledHost() throws AppError; the error comes out where the task is awaited and reaches the
    // callers' std::exception handlers.
    const HostCommand host = bundledHost(QStringLiteral("main"));
    ClaudeCommandRunner::Host request{host.node, host.script, m_data.configuration(), launchEnvironment()};
    // The runner outlives every task of ours: it is declared before them.
    co_return co_await m_claudeRunner.run(command, std::move(project), std::move(request), std::move(token));
}

void HostController::prepareClaudeAutomatically()
{
    // Checks automatically only when starting is allowed, the service runs and is not stopping,
    // Claude cannot already be opened, neither task runs and the check is due.
    if (!canStart() || !hasService() || isStopping() || canOpenClaude() || m_claudeSetupTask.isRunning() ||
        m_claudeUpgradeTask.isRunning() || m_clock.now() < m_claudeCheck.next)
        return;
    const auto scope = m_changes.scope();
    // The next check is scheduled before looking for the CLI, so a missing CLI is looked for again
    // only after a full interval.
    m_claudeCheck.next = m_clock.now() + kCheckInterval;
    if (!agentExecutable(Agent::claude))
        return;
    // Published before the task starts, so the busy state shows at once and canOpenClaude()
    // answers false until the task ends.
    m_changes.publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::installing));
    m_claudeSetupTask.start([this](std::stop_token token) { return automaticClaudeCheck(token); });
}

QCoro::Task<void> HostController::automaticClaudeCheck(std::stop_token token)
{
    std::optional<ClaudeReadiness> reply;
    try {
        reply = co_await runClaudeCommand(ClaudeCommand::status, std::nullopt, token);
    } catch (const Cancelled &) {
        co_return; // the canceller sets the state
    } catch (const std::exception &error) {
        // A stopped token means a cancel or the controller's end; nothing is published.
        if (token.stop_requested())
            co_return;
        reply.reset();
        const auto scope = m_changes.scope();
        m_changes.publish(m_claudeSetup, ClaudeSetup::failed(describe(error)));
    }
    if (token.stop_requested())
        co_return;
    if (reply) {
        const auto scope = m_changes.scope();
        // Only "signedOut" marks a login as needed; any other account value clears the mark.
        m_changes.publish(m_claudeLoginNeeded, reply->account == QLatin1String("signedOut"));
        if (reply->isReadyAndSignedIn()) {
            m_claudeCheck.backoff = AgentRecoveryBackoff();
            m_claudeLocallyReadyUntil = m_clock.now() + kLocalReadyGrace;
            m_changes.publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
        } else if (reply->status == QLatin1String("offline")) {
            m_changes.publish(m_claudeSetup, ClaudeSetup::failed(kOfflineText));
        } else if (reply->account != QLatin1String("signedIn")) {
            m_changes.publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
        }
    }
    // A signed-in account whose plug-in is neither ready nor offline gets a non-interactive
    // install, which ends the state in idle or failed.
    if (reply && reply->status != QLatin1String("ready") && reply->status != QLatin1String("offline") &&
        reply->account == QLatin1String("signedIn")) {
        co_await installClaudePlugin(false, token);
        if (token.stop_requested())
            co_return;
    }
    const auto scope = m_changes.scope();
    // Only a failure moves the next check by the back-off; a success keeps the interval set when
    // the check began.
    if (m_claudeSetup.kind() == ClaudeSetup::Kind::failed)
        m_claudeCheck.next = m_clock.now() + m_claudeCheck.backoff.nextDelay();
    m_changes.mark();
}

void HostController::upgradeClaudePluginOnStartup()
{
    if (m_claudeUpgradeTask.isRunning() || m_claudeSetupTask.isRunning() || !agentExecutable(Agent::claude))
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::updating));
    m_claudeUpgradeTask.start([this](std::stop_token token) { return upgradeClaudePlugin(token); });
    m_changes.mark(); // isUpdatingClaudePlugin
}

QCoro::Task<void> HostController::upgradeClaudePlugin(std::stop_token token)
{
    try {
        const ClaudeReadiness reply = co_await runClaudeCommand(ClaudeCommand::upgrade, std::nullopt, token);
        if (token.stop_requested())
            co_return;
        // Only a ready, signed-in answer starts the grace; in every other case the state goes idle
        // and the automatic check, run next, decides further.
        if (reply.isReadyAndSignedIn())
            m_claudeLocallyReadyUntil = m_clock.now() + kLocalReadyGrace;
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
        // A setup asked for while the upgrade ran runs now unless Claude can already be opened;
        // otherwise the automatic check runs under its own guards.
        if (std::exchange(m_claudeSetupRequested, false) && !canOpenClaude())
            setupClaude();
        else
            prepareClaudeAutomatically();
    });
}

void HostController::recheckClaude()
{
    if (!canStart() || isStopping())
        return;
    const auto scope = m_changes.scope();
    // Makes the check due now, so the guard in prepareClaudeAutomatically() does not hold it back
    // by time.
    m_claudeCheck.dueNow(m_clock.now());
    if (!hasService())
        start();
    // When start() produced no service, the check's own guard returns without doing anything.
    prepareClaudeAutomatically();
}

void HostController::setupClaude()
{
    if (m_claudeSetupTask.isRunning() || m_claudeUpgradeTask.isRunning())
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::installing));
    // Drops any grace, so that after this setup only its own success or the service's status makes
    // Claude openable.
    m_claudeLocallyReadyUntil.reset();
    m_claudeSetupTask.start([this](std::stop_token token) { return interactiveClaudeSetup(token); });
}

QCoro::Task<void> HostController::interactiveClaudeSetup(std::stop_token token)
{
    co_await installClaudePlugin(true, token);
}

QCoro::Task<void> HostController::installClaudePlugin(bool interactive, std::stop_token token)
{
    // Fails with `text`: claudeSetup = failed(text).
    const auto fail = [this](const QString &text) { setClaudeSetup(ClaudeSetup::failed(text)); };
    {
        const auto scope = m_changes.scope();
        // Clears older messages first, so that the problem or notice left afterwards belongs to
        // this attempt.
        m_changes.publish(m_problem, std::optional<QString>());
        m_changes.publish(m_notice, std::optional<QString>());
    }
    if (token.stop_requested())
        co_return; // the canceller sets the state
    if (!m_configuration.canStart(m_authorizedAccountID)) {
        fail(QStringLiteral("请先在此 Mac 登录 Veltrano。"));
        co_return;
    }
    if (m_isPaused) {
        fail(QStringLiteral("请在「设备」恢复服务。"));
        co_return;
    }
    const auto executable = agentExecutable(Agent::claude);
    if (!executable) {
        fail(QStringLiteral("找不到 Claude Code CLI。"));
        co_return;
    }
    // start() can fail at once; m_problem then holds its reason and becomes the failure text
    // below.
    if (!hasService())
        start();
    if (!hasService() || isStopping()) {
        fail(m_problem.value_or(QStringLiteral("无法启动本机 Veltrano 服务。")));
        co_return;
    }
    // Remembers which service process the setup began with, so a restart during the awaited
    // commands is caught at the end.
    const qint64 service = m_supervisor.pid();
    try {
        const ClaudeReadiness setup = co_await runClaudeCommand(ClaudeCommand::setup, std::nullopt, token);
        if (token.stop_requested())
            co_return;
        // Signed out: a non-interactive install stops at idle with the login marked as needed,
        // while an interactive one moves to signingIn and waits for the sign-in in a terminal.
        if (setup.account == QLatin1String("signedOut")) {
            const auto scope = m_changes.scope();
            m_changes.publish(m_claudeLoginNeeded, true);
            if (!interactive) {
                m_changes.publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
                co_return;
            }
            m_changes.publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::signingIn));
        } else if (!setup.isReadyAndSignedIn()) {
            fail(kPluginUnconfirmedText);
            co_return;
        }
        // After the sign-in, the status is asked for again, and it must say both signedIn and
        // ready.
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
    const auto scope = m_changes.scope();
    m_changes.publish(m_claudeLoginNeeded, false);
    // Success counts only when the same service process still runs: for example, pid 4211 at the
    // start and 4380 after a restart gives failed(kServiceStoppedText).
    if (hasService() && m_supervisor.pid() == service && !isStopping()) {
        m_claudeLocallyReadyUntil = m_clock.now() + kLocalReadyGrace;
        m_changes.publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
    } else {
        m_changes.publish(m_claudeSetup, ClaudeSetup::failed(kServiceStoppedText));
    }
}

QCoro::Task<void> HostController::waitForClaudeLogin(QString executable, std::stop_token token)
{
    // A folder that differs on each call, so sign-ins never share a completion file; the terminal
    // run is told to create "finished" inside it.
    const QString marker =
        m_data.file(QStringLiteral(".claude-login-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString completion = marker + QStringLiteral("/finished");
    m_data.prepare();
    // Any failure here, an existing folder included, throws before MarkerRemoval is made, so
    // nothing is removed.
    if (::mkdir(QFile::encodeName(marker).constData(), 0700) != 0)
        throw SystemError::posix(errno, QStringLiteral("无法在 Veltrano 数据目录中创建文件。"));
    const MarkerRemoval removal{marker};
    co_await openTerminal(std::move(executable), loginArguments(Agent::claude),
                          QStringLiteral("claude-login"), std::nullopt, true, completion, std::nullopt,
                          token);
    // The deadline counts from the moment the terminal was opened, not from the start of setup.
    const Clock::Instant deadline = m_clock.now() + kLoginWait;
    while (true) {
        if (token.stop_requested())
            throw Cancelled();
        if (m_clock.now() >= deadline)
            throw AppError(QStringLiteral("等待 Claude Code 登录超时。请重试。"));
        if (QFileInfo::exists(completion))
            co_return;
        // A service that stops or goes away ends the wait at once instead of after the timeout.
        if (!hasService() || isStopping())
            throw AppError(kServiceStoppedText);
        co_await m_clock.sleep(kLoginPoll, token);
    }
}

QCoro::Task<bool> HostController::openClaude()
{
    // Ties the task to the controller's lifetime token, which is stopped when the controller is
    // destroyed.
    return openClaude(m_lifetime.source.get_token());
}

QCoro::Task<bool> HostController::openClaude(std::stop_token token)
{
    const auto fail = [this](const QString &text) {
        const auto scope = m_changes.scope();
        m_changes.publish(m_problem, std::optional<QString>(text));
    };
    {
        const auto scope = m_changes.scope();
        m_changes.publish(m_problem, std::optional<QString>());
        m_changes.publish(m_notice, std::optional<QString>());
    }
    const auto executable = agentExecutable(Agent::claude);
    if (!canOpenClaude() || !hasService() || !executable) {
        fail(kEnableFirstText);
        co_return false;
    }
    // Remembers the service process, so a restart while the project root or status is awaited is
    // caught below.
    const qint64 service = m_supervisor.pid();
    try {
        const QString project = co_await terminalProjectRoot(token);
        if (token.stop_requested())
            co_return false;
        const ClaudeReadiness reply = co_await runClaudeCommand(ClaudeCommand::status, project, token);
        if (token.stop_requested())
            co_return false;
        // The service was replaced, or a setup began, during the awaits: opening is refused with
        // the enable-first text.
        if (!hasService() || m_supervisor.pid() != service || !canOpenClaude()) {
            fail(kEnableFirstText);
            co_return false;
        }
        // Unless a setup is running, the grace is dropped and setup shows failed, so the user can
        // set it up again; the problem is set in either case.
        if (!reply.isReadyAndSignedIn()) {
            const auto scope = m_changes.scope();
            if (!m_claudeSetup.isBusy()) {
                m_claudeLocallyReadyUntil.reset();
                m_changes.publish(m_claudeSetup, ClaudeSetup::failed(kEnableFirstText));
            }
            m_changes.publish(m_problem, std::optional<QString>(kEnableFirstText));
            co_return false;
        }
        // The project's plug-in must be "ready"; "disabled" and any other answer fail, each with
        // its own message.
        if (reply.projectPlugin == QStringLiteral("disabled")) {
            fail(QStringLiteral("当前项目未启用 Veltrano 的 Claude Code 插件。"));
            co_return false;
        }
        if (reply.projectPlugin != QStringLiteral("ready")) {
            fail(QStringLiteral("无法检查当前项目的 Claude Code 插件状态。请重试。"));
            co_return false;
        }
        co_await openTerminal(*executable, {}, QStringLiteral("claude"), std::nullopt, true, std::nullopt,
                              project, token);
        co_return true;
    } catch (const Cancelled &) {
        co_return false;
    } catch (const std::exception &error) {
        if (!token.stop_requested())
            fail(describe(error));
        co_return false;
    }
}

} // namespace veltrano
