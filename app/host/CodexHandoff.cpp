// The Codex login agent seen from the application: whether this installation uses it, switching
// the hand-off on and off, the agent's registration and direct runs, the outcome it recorded for
// this login session, the "reloadCodex" request, and the Codex desktop hand-off built on it.
#include "CodexHandoff.h"

#include "DesktopHostPipe.h"
#include "platform/Bundle.h"
#include "platform/ChangeBatch.h"
#include "platform/UserDefaults.h"
#include "shared/AppData.h"
#include "shared/ErrorDescription.h"
#include "shared/HostConfiguration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

namespace veltrano {

namespace {
// Opt-out flag in the user defaults: disable sets it, enable removes it, and optedOut reads it
// first.
const QString kOptedOutKey = QStringLiteral("codexAutomaticConnectionDisabled");
const QString kCodex = QStringLiteral("codex");
// Minimum spacing of desktop refreshes from monitorPass; refreshDesktopConnection moves the next
// due time this far ahead.
constexpr auto kDesktopCheckInterval = std::chrono::seconds(2);
} // namespace

// The first desktop check is due at once; the login support shares the host clock.
CodexHandoff::CodexHandoff(HostServiceAccess &host)
    : m_host(host), m_nextDesktopCheck(host.clock().now()), m_login(host.clock())
{
}

CodexHandoff::~CodexHandoff() = default;

bool CodexHandoff::usesLoginHelper() const
{
    // Only the default data directory and the official identifier: a moved data directory or
    // another build never touches the user's session environment.
    return QDir::cleanPath(m_host.data().directory()) == QDir::cleanPath(AppData::defaultDirectory()) &&
           m_host.bundle().identifier() == QStringLiteral("com.veltrano.macos");
}

void CodexHandoff::setLoginService(std::unique_ptr<LoginAgentService> service)
{
    // Replaces the service outright; loginService builds its default only while none is set, so a
    // service injected before first use is the one every later call gets.
    m_loginService = std::move(service);
}

void CodexHandoff::setDesktopServices(CodexDesktopServices services)
{
    m_desktopServices = std::move(services);
    // Locations found with the old services are dropped so the host looks again with the new ones.
    m_host.forgetInstallations();
}

LoginAgentService &CodexHandoff::loginService()
{
    if (!m_loginService) {
        // Built lazily as a systemd user unit named after the plist name, running the helper from
        // the bundle's executable directory with the home directory.
        m_loginService = std::make_unique<SystemdLoginAgentService>(
            m_host.clock(), SystemdLoginAgentService::unitNameFor(CodexLoginState::plistName),
            m_host.bundle().executableDirectory() + QLatin1Char('/') + CodexLoginState::helperName,
            QDir::homePath());
    }
    return *m_loginService;
}

void CodexHandoff::refreshLoginSetup()
{
    const auto scope = m_host.changes().scope();
    // Nothing is read or queried for an installation that does not use the login helper.
    if (!usesLoginHelper())
        return;
    readLoginState();
    // The approval query is skipped while the local runtime is off; m_loginApprovalNeeded keeps
    // its last value.
    if (m_host.configuration().codexLocalRuntime)
        m_approvalTask.start([this](std::stop_token token) { return readLoginApproval(token); });
}

QCoro::Task<void> CodexHandoff::readLoginApproval(std::stop_token token)
{
    LoginAgentService::Status status = LoginAgentService::Status::notFound;
    try {
        status = co_await loginService().status(token);
    } catch (const Cancelled &) {
        // Cancellation is rethrown so the task handle sees a cancelled task, not an ended one.
        throw;
    } catch (const std::exception &) {
        co_return; // an unanswered query changes nothing
    }
    if (token.stop_requested())
        co_return;
    const auto scope = m_host.changes().scope();
    m_host.changes().publish(m_loginApprovalNeeded, status == LoginAgentService::Status::requiresApproval);
}

void CodexHandoff::readLoginState()
{
    if (!m_host.configuration().codexLocalRuntime || !usesLoginHelper())
        return;
    QFile file(m_host.data().codexLoginStatus());
    if (!file.open(QIODevice::ReadOnly))
        return;
    CodexLoginState::Result result;
    try {
        result = CodexLoginState::Result::decode(file.readAll());
    } catch (const std::exception &) {
        return; // half-written or foreign: the published state stays
    }
    // A state file from another login session, or one read when there is no session, is ignored.
    const auto session = m_login.session();
    if (!session || result.session != *session)
        return;
    m_host.changes().publish(m_loginState, std::optional(result.state));
}

bool CodexHandoff::optedOut() const
{
    // An explicit opt-out in the defaults wins, even while the local runtime is on.
    if (m_host.defaults().boolValue(kOptedOutKey).value_or(false))
        return true;
    // With the local runtime on, only that flag opts out; the status file is consulted only while
    // it is off.
    if (m_host.configuration().codexLocalRuntime)
        return false;
    // No session comparison: a switch-off recorded in any session counts.
    QFile file(m_host.data().codexLoginStatus());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    try {
        return CodexLoginState::Result::decode(file.readAll()).state == CodexLoginState::State::disabled;
    } catch (const std::exception &) {
        return false;
    }
}

void CodexHandoff::applyOptions(const HostConfiguration &next)
{
    // Compared before saving, because the save replaces what configuration() returns. The save
    // runs even when unchanged.
    const bool unchanged = next == m_host.configuration();
    m_host.saveConfiguration(next, false);
    if (unchanged)
        return;
    // A reload is pending only when a service runs; without one, the next start reads the saved
    // configuration.
    m_reloadPending = m_host.hasService();
    reloadHostIfReady();
}

void CodexHandoff::reloadHostIfReady()
{
    // The flag survives every early return here, so any later call retries until the status is
    // known, is past "starting", and the pipe is open.
    if (!m_reloadPending || m_host.isStopping() || !m_host.status() ||
        m_host.status()->state == QLatin1String("starting"))
        return;
    DesktopHostPipe *pipe = m_host.pipe();
    if (!pipe || !pipe->isOpen())
        return;
    // Cleared before sending, and the reply is ignored, so one pending reload sends one request.
    m_reloadPending = false;
    m_login.sendIgnoringReply(*pipe, QStringLiteral("reloadCodex"));
}

void CodexHandoff::startServiceTask(Step step)
{
    // A failure that escapes the step becomes the login problem; cancellation is not described
    // here.
    m_serviceTask.start([this, step](std::stop_token token) { return runServiceStep(step, token); },
                        [this](std::exception_ptr failure) {
                            const auto scope = m_host.changes().scope();
                            m_host.changes().publish(m_loginProblem, std::optional(describe(failure)));
                        });
}

QCoro::Task<void> CodexHandoff::runServiceStep(Step step, std::stop_token token)
{
    std::exception_ptr failure;
    try {
        // Member-function pointer, so one task runner serves registration, clean-up and
        // unregistration.
        co_await (this->*step)(token);
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // A stopped task neither applies the pending switch nor reports its failure.
    if (token.stop_requested())
        co_return;
    // From the event loop: this task has ended by then and a switch may start the next one.
    applyPendingSwitchSoon();
    // Rethrown after the switch was queued, so a failed step still lets a kept switch go on.
    if (failure)
        std::rethrow_exception(failure);
}

void CodexHandoff::applyPendingSwitchSoon()
{
    QMetaObject::invokeMethod(
        &m_context, [this] { applyPendingSwitch(); }, Qt::QueuedConnection);
}

bool CodexHandoff::loginRunning() const
{
    // m_loginBusy becomes true only once the helper has launched, and m_login.isRunning covers the
    // time before.
    return m_loginBusy || m_login.isRunning();
}

void CodexHandoff::applyPendingSwitch()
{
    // The switch stays pending until both the service task and the helper have ended.
    if (!m_switchPending || m_serviceTask.isRunning() || loginRunning())
        return; // kept until what runs now has ended
    // Only the latest switch is kept: enable then disable while a task runs leaves false, so only
    // disable runs afterwards.
    const bool on = *std::exchange(m_switchPending, std::nullopt);
    if (on)
        enable();
    else
        disable();
}

void CodexHandoff::enable()
{
    const auto scope = m_host.changes().scope();
    if (!m_host.canStart() || m_host.isStopping() || loginRunning())
        return;
    // Needs either the CLI or a desktop installation; with neither, the switch is silently
    // ignored.
    if (!m_host.agentExecutable(Agent::codex) && !locateDesktop())
        return;
    m_switchedOnInThisRun = true;
    // While the task of the previous switch runs, the newest switch waits for its end.
    if (m_serviceTask.isRunning()) {
        m_switchPending = true;
        return;
    }
    HostConfiguration next = m_host.configuration();
    // The home from CODEX_HOME is taken only when turning on from off and only if absolute; a
    // relative value leaves the saved home as it was.
    if (!next.codexLocalRuntime) {
        const QString home = m_host.launchEnvironment().value(QStringLiteral("CODEX_HOME"));
        if (home.startsWith(QLatin1Char('/')))
            next.codexLocalRuntimeHome = QDir::cleanPath(home);
    }
    next.codexLocalRuntime = true;
    try {
        // A failed save publishes the problem and returns before the opt-out flag is removed or
        // the helper is touched.
        applyOptions(next);
    } catch (const std::exception &error) {
        m_host.changes().publish(m_loginProblem, std::optional(describe(error)));
        return;
    }
    m_host.defaults().remove(kOptedOutKey);
    const auto codex = m_host.agentStatus(kCodex);
    // A service reporting the agent missing is reloaded even when the configuration did not
    // change, so applyOptions left no reload pending.
    if (m_host.hasService() && codex && codex->status == QLatin1String("missing")) {
        m_reloadPending = true;
        reloadHostIfReady();
    }
    // Cleared first so the helper task or the branch below sets the only problem.
    m_host.changes().publish(m_loginProblem, std::optional<QString>());
    if (usesLoginHelper())
        startServiceTask(&CodexHandoff::registerLoginHelper);
    else
        m_host.changes().publish(m_loginProblem,
                                 std::optional(QStringLiteral("此安装的 Codex 桌面登录助手不可用。")));
    // Started last, so a new service reads the configuration saved above.
    if (!m_host.hasService())
        m_host.startService();
}

// Registers the agent only when it is not registered or not found. A failed registration that
// leaves it needing approval is not a problem, since readLoginApproval then reports the approval.
// It then reads the login state and approval, and runs the helper directly only if the agent was
// enabled before this pass.
QCoro::Task<void> CodexHandoff::registerLoginHelper(std::stop_token token)
{
    using Status = LoginAgentService::Status;
    LoginAgentService &service = loginService();
    const Status before = co_await service.status(token);
    if (token.stop_requested())
        co_return;
    if (before == Status::notRegistered || before == Status::notFound) {
        bool failed = false;
        try {
            co_await service.registerAgent(token);
        } catch (const Cancelled &) {
            throw;
        } catch (const std::exception &) {
            failed = true;
        }
        if (token.stop_requested())
            co_return;
        if (failed) {
            const Status after = co_await service.status(token);
            if (token.stop_requested())
                co_return;
            if (after != Status::requiresApproval) {
                const auto scope = m_host.changes().scope();
                m_host.changes().publish(
                    m_loginProblem,
                    std::optional(QStringLiteral("无法注册 Codex 登录助手。请检查 Veltrano 安装。")));
            }
        }
    }
    {
        const auto scope = m_host.changes().scope();
        readLoginState();
    }
    co_await readLoginApproval(token);
    if (token.stop_requested())
        co_return;
    // After a fresh registration the user manager has started the agent already.
    if (before == Status::enabled) {
        const auto scope = m_host.changes().scope();
        runLoginHelper(false);
    }
}

void CodexHandoff::disable()
{
    const auto scope = m_host.changes().scope();
    // Refused while the helper or a desktop restart runs; unlike enable, nothing is kept for
    // later.
    if (loginRunning() || m_login.isRestarting())
        return;
    if (m_serviceTask.isRunning()) {
        // Overwrites any pending enable, so the last switch wins.
        m_switchPending = false;
        return;
    }
    m_host.changes().publish(m_loginProblem, std::optional<QString>());
    HostConfiguration next = m_host.configuration();
    next.codexLocalRuntime = false;
    next.codexLocalRuntimeHome.reset();
    try {
        applyOptions(next);
    } catch (const std::exception &error) {
        m_host.changes().publish(m_loginProblem, std::optional(describe(error)));
        return;
    }
    // Set only after the save succeeded, so a failed save leaves the user not opted out.
    m_host.defaults().setBool(kOptedOutKey, true);
    m_desktopRestartError.reset();
    m_desktopCanReopen = false;
    // The local runtime is off now, so this publishes unavailable at once.
    refreshDesktopConnection();
    if (!usesLoginHelper())
        return;
    startServiceTask(&CodexHandoff::cleanUpLoginHelper);
}

QCoro::Task<void> CodexHandoff::cleanUpLoginHelper(std::stop_token token)
{
    const LoginAgentService::Status status = co_await loginService().status(token);
    if (token.stop_requested())
        co_return;
    // The agent's own pass withdraws the variable it set; it is unregistered after that pass.
    if (status == LoginAgentService::Status::enabled ||
        QFileInfo::exists(m_host.data().codexLoginOwnership())) {
        const auto scope = m_host.changes().scope();
        runLoginHelper(true);
        co_return;
    }
    co_await unregisterLoginHelper(token);
}

QCoro::Task<void> CodexHandoff::unregisterLoginHelper(std::stop_token token)
{
    using Status = LoginAgentService::Status;
    LoginAgentService &service = loginService();
    const Status status = co_await service.status(token);
    if (token.stop_requested())
        co_return;
    // Only registered states are unregistered; either way the approval and login state are cleared
    // so the hand-off no longer sees a prepared login.
    if (status == Status::enabled || status == Status::requiresApproval) {
        co_await service.unregisterAgent(token);
        if (token.stop_requested())
            co_return;
    }
    const auto scope = m_host.changes().scope();
    m_host.changes().publish(m_loginApprovalNeeded, false);
    m_host.changes().publish(m_loginState, std::optional<CodexLoginState::State>());
}

void CodexHandoff::runLoginHelper(bool disabling)
{
    // A second request while the helper runs is dropped.
    if (m_login.isRunning())
        return;
    const QString helper =
        m_host.bundle().executableDirectory() + QLatin1Char('/') + CodexLoginState::helperName;
    const QFileInfo info(helper);
    // A missing or non-executable helper is reported as a login problem, and no run starts.
    if (!info.isFile() || !info.isExecutable()) {
        m_host.changes().publish(m_loginProblem,
                                 std::optional(QStringLiteral("Veltrano 安装包中缺少 Codex 登录助手。")));
        return;
    }
    // Called from the event loop for this run only, never after the part is gone with us. Busy
    // only once the agent runs: one that cannot be launched never was.
    m_login.run(
        helper,
        [this] {
            const auto scope = m_host.changes().scope();
            m_host.changes().publish(m_loginBusy, true);
        },
        [this, disabling](CodexLoginSupport::RunEnd end) { loginHelperEnded(end, disabling); });
}

void CodexHandoff::loginHelperEnded(const CodexLoginSupport::RunEnd &end, bool disabling)
{
    const auto scope = m_host.changes().scope();
    m_host.changes().publish(m_loginBusy, false);
    // A switch kept from before this run goes on once it (and what it starts here) has ended.
    if (m_switchPending)
        applyPendingSwitchSoon();
    // A helper that never launched reports only its launch problem and never set the busy flag.
    if (end.launchProblem) {
        m_host.changes().publish(m_loginProblem, end.launchProblem);
        return;
    }
    // Exit status 0 counts as success; any other value, including a crash reported as a status,
    // fails.
    const bool succeeded = end.status == 0;
    if (disabling) {
        if (succeeded)
            startServiceTask(&CodexHandoff::unregisterLoginHelper);
        else
            m_host.changes().publish(m_loginProblem,
                                     std::optional(QStringLiteral("无法清理 Codex 登录环境。")));
        return;
    }
    // The state file is read first; a failed run then overrides whatever it held with unavailable.
    readLoginState();
    if (!succeeded)
        m_host.changes().publish(m_loginState, std::optional(CodexLoginState::State::unavailable));
}

void CodexHandoff::openLoginSettings()
{
    // A systemd user unit needs no approval: there is no settings pane to open.
}

void CodexHandoff::monitorPass()
{
    const auto scope = m_host.changes().scope();
    // Each pass reads the state file, while the desktop refresh is limited to
    // kDesktopCheckInterval.
    readLoginState();
    refreshDesktopWhenDue();
}

// The Codex desktop hand-off.

void CodexHandoff::refreshDesktopWhenDue()
{
    if (m_host.clock().now() >= m_nextDesktopCheck)
        refreshDesktopConnection();
}

std::optional<CodexDesktopInstallation> CodexHandoff::locateDesktop() const
{
    // Injected desktop services take precedence over the default lookup.
    return m_desktopServices ? CodexDesktopInstallation::locate(*m_desktopServices)
                             : CodexDesktopInstallation::locate();
}

bool CodexHandoff::desktopIsInstalled() const
{
    return locateDesktop().has_value();
}

std::optional<QString> CodexHandoff::connectPath() const
{
    // No status means no verified path.
    return m_host.status() ? m_host.status()->codexConnectPath : std::nullopt;
}

// Returns the endpoint only when every condition holds: service up, local runtime on with the
// helper, desktop allowed by the bundle, login prepared without pending approval, service online
// in local-runtime mode, agent ready, and a socket path present. The reported home must be exactly
// the home directory plus "/.codex", so a service using any other home gets no endpoint.
std::optional<QString> CodexHandoff::preparedDesktopEndpoint() const
{
    if (!m_host.canStart() || !m_host.hasService() || m_host.isStopping())
        return std::nullopt;
    if (!usesLoginHelper() || !m_host.configuration().codexLocalRuntime)
        return std::nullopt;
    if (!CodexLoginState::allowsDesktop(m_host.bundle()))
        return std::nullopt;
    if (m_loginState != CodexLoginState::State::prepared || m_loginApprovalNeeded)
        return std::nullopt;
    if (!m_host.status() || m_host.status()->state != QLatin1String("online") ||
        m_host.status()->codexLocalRuntime != true)
        return std::nullopt;
    const auto codex = m_host.agentStatus(kCodex);
    if (!codex || codex->status != QLatin1String("ready"))
        return std::nullopt;
    if (!m_host.status()->codexSocketPath || !m_host.status()->codexHome ||
        *m_host.status()->codexHome != QDir::homePath() + QStringLiteral("/.codex"))
        return std::nullopt;
    return CodexLoginState::endpoint(*m_host.status()->codexSocketPath, *m_host.status()->codexHome);
}

void CodexHandoff::updateDesktopHandoff(CodexDesktopHandoff handoff, bool canRestart)
{
    // Publishes in the caller's scope; every caller opens one.
    m_host.changes().publish(m_desktopHandoff, std::move(handoff));
    m_host.changes().publish(m_canRestartDesktop, canRestart);
}

void CodexHandoff::refreshDesktopConnection()
{
    using Kind = CodexDesktopHandoff::Kind;
    using State = CodexLoginState::State;
    const auto scope = m_host.changes().scope();
    // While the desktop restart runs, its callbacks publish the state, and this refresh would
    // overwrite them.
    if (m_login.isRestarting())
        return; // the restart publishes its own states
    // Scheduled before any early return, so even an unavailable result waits the interval before
    // monitorPass refreshes again.
    m_nextDesktopCheck = m_host.clock().now() + kDesktopCheckInterval;
    const auto installation = locateDesktop();
    if (!m_host.canStart() || !m_host.configuration().codexLocalRuntime || !usesLoginHelper() ||
        !CodexLoginState::allowsDesktop(m_host.bundle()) || !installation || !installation->isQualified()) {
        updateDesktopHandoff(Kind::unavailable, false);
        return;
    }
    if (const auto endpoint = preparedDesktopEndpoint()) {
        // A recorded restart failure replaces prepared, needs-restart and unavailable results; a
        // connected desktop clears it instead.
        const auto orFailure = [this](CodexDesktopHandoff otherwise) {
            return m_desktopRestartError ? CodexDesktopHandoff::failed(*m_desktopRestartError) : otherwise;
        };
        switch (installation->connection(*endpoint, connectPath())) {
        case CodexDesktopConnection::notRunning:
            // Offering a restart here depends on an earlier failed reopen.
            updateDesktopHandoff(orFailure(Kind::prepared), m_desktopCanReopen);
            return;
        case CodexDesktopConnection::requiresRestart:
            updateDesktopHandoff(orFailure(Kind::needsRestart), true);
            return;
        case CodexDesktopConnection::connected:
            m_desktopRestartError.reset();
            m_desktopCanReopen = false;
            updateDesktopHandoff(Kind::ready, false);
            return;
        case CodexDesktopConnection::launchConfigured:
        case CodexDesktopConnection::unknown:
            updateDesktopHandoff(orFailure(Kind::unavailable), false);
            return;
        }
        return;
    }
    const auto codex = m_host.agentStatus(kCodex);
    // Any recorded login state other than prepared or missing desktop is settled; these and a
    // pending approval or problem leave the hand-off unavailable.
    const bool loginSettled =
        m_loginState && *m_loginState != State::prepared && *m_loginState != State::missingDesktop;
    if (loginSettled || m_loginApprovalNeeded || m_loginProblem)
        updateDesktopHandoff(Kind::unavailable, false);
    else if (!codex)
        updateDesktopHandoff(Kind::checking, false);
    else if (codex->status == QLatin1String("setup"))
        updateDesktopHandoff(Kind::unavailable, false);
    else
        updateDesktopHandoff(Kind::checking, false);
}

void CodexHandoff::restartDesktop()
{
    const auto scope = m_host.changes().scope();
    const auto endpoint = preparedDesktopEndpoint();
    auto installation = locateDesktop();
    // Any stale condition refreshes instead, which republishes the current hand-off and restart
    // permission.
    if (m_login.isRestarting() || !m_canRestartDesktop || !endpoint || !installation) {
        refreshDesktopConnection();
        return;
    }
    // The verified path and the reopen permission are taken before being cleared, so the restart
    // uses the values the user saw.
    const std::optional<QString> verified = connectPath();
    const bool mayReopen = m_desktopCanReopen;
    m_desktopRestartError.reset();
    m_desktopCanReopen = false;
    updateDesktopHandoff(CodexDesktopHandoff::Kind::restarting, false);
    // The callbacks run only while the restart task runs, which ends with the part, before us.
    auto checking = [this] {
        const auto scope = m_host.changes().scope();
        updateDesktopHandoff(CodexDesktopHandoff::Kind::checkingAfterRestart, false);
    };
    // The path goes in as a plain text and flag: GCC 12 warns on a captured optional text.
    auto stillCurrent = [this, to = *endpoint, path = verified.value_or(QString()),
                         hasPath = verified.has_value()] {
        // Compares the live endpoint and connect path with those captured at the start, so the
        // restart can tell whether the state it began from still holds.
        const auto now = connectPath();
        return preparedDesktopEndpoint() == to && now.has_value() == hasPath &&
               now.value_or(QString()) == path;
    };
    m_login.restart(
        [installation = std::move(*installation), to = *endpoint, verified, mayReopen, checking,
         stillCurrent](std::stop_token token) {
            return installation.restart(to, verified, mayReopen, token, checking, stillCurrent);
        },
        [this](std::exception_ptr failure) { desktopRestartEnded(failure); });
}

void CodexHandoff::desktopRestartEnded(std::exception_ptr failure)
{
    const auto scope = m_host.changes().scope();
    if (failure) {
        bool couldNotReopen = false;
        try {
            std::rethrow_exception(failure);
        } catch (const CodexDesktopInstallation::RestartFailure &restart) {
            // Only a RestartFailure whose reason is couldNotReopen allows a reopen; any other
            // exception leaves it false.
            couldNotReopen =
                restart.reason() == CodexDesktopInstallation::RestartFailure::Reason::couldNotReopen;
        } catch (...) {
        }
        m_desktopCanReopen = couldNotReopen;
        // The text is kept for refreshDesktopConnection to show as a failed hand-off until the
        // desktop connects or the switch is turned off.
        m_desktopRestartError = describe(failure);
    }
    refreshDesktopConnection();
}

void CodexHandoff::recheck()
{
    const auto scope = m_host.changes().scope();
    if (!m_host.canStart() || m_host.isStopping())
        return;
    if (!m_host.hasService())
        m_host.startService();
    // Re-running enable repeats the helper registration; the reload is forced because an unchanged
    // configuration would not request one.
    if (m_host.configuration().codexLocalRuntime) {
        enable();
        m_reloadPending = true;
        reloadHostIfReady();
    }
    refreshDesktopConnection();
}

} // namespace veltrano
