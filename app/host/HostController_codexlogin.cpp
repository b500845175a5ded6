// The Codex login agent seen from the application: whether this installation uses it, switching
// the hand-off on and off, the agent's registration and direct runs, the outcome it recorded for
// this login session, the "reloadCodex" request, and the Codex desktop hand-off built on it.
#include "HostController.h"

#include "DesktopHostPipe.h"
#include "platform/UserDefaults.h"
#include "shared/ErrorDescription.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace veltrano {

namespace {
// User-defaults key for an explicit switch-off of the hand-off. disableCodexHandoff sets it,
// enableCodexHandoff removes it, and codexHandoffOptedOut checks it before anything else.
const QString kOptedOutKey = QStringLiteral("codexAutomaticConnectionDisabled");
const QString kCodex = QStringLiteral("codex");
// How far ahead refreshCodexDesktopConnection sets m_nextCodexDesktopCheck each time it runs.
constexpr auto kDesktopCheckInterval = std::chrono::seconds(2);
} // namespace

// Both paths are passed through cleanPath, so a spelling such as a trailing slash or "a/./b" of
// the default directory still counts as the default.
bool HostController::usesCodexLoginHelper() const
{
    // Only the default data directory and the official identifier: a moved data directory or
    // another build never touches the user's session environment.
    return QDir::cleanPath(m_data.directory()) == QDir::cleanPath(AppData::defaultDirectory()) &&
           m_bundle.identifier() == QStringLiteral("com.veltrano.macos");
}

void HostController::setCodexLoginService(std::unique_ptr<LoginAgentService> service)
{
    // Replaces any service already held, including one codexLoginService built lazily; later calls
    // use this one.
    m_codexLoginService = std::move(service);
}

void HostController::setCodexDesktopServices(CodexDesktopServices services)
{
    m_codexDesktopServices = std::move(services);
    // m_installations is told to forget right after the swap, so nothing it held from the previous
    // services outlives them.
    m_installations.forget();
}

LoginAgentService &HostController::codexLoginService()
{
    // Built on first use only when no service was injected. The helper is expected beside the
    // application executable, under the same name runCodexLoginHelper checks. The returned
    // reference stays valid until setCodexLoginService replaces the service.
    if (!m_codexLoginService) {
        m_codexLoginService = std::make_unique<SystemdLoginAgentService>(
            m_clock, SystemdLoginAgentService::unitNameFor(CodexLoginState::plistName),
            m_bundle.executableDirectory() + QLatin1Char('/') + CodexLoginState::helperName,
            QDir::homePath());
    }
    return *m_codexLoginService;
}

void HostController::refreshCodexLoginSetup()
{
    const auto scope = m_changes.scope();
    // Outside the default installation, neither the outcome file nor the agent is consulted.
    if (!usesCodexLoginHelper())
        return;
    readCodexLoginState();
    // The approval query runs only while the hand-off is switched on.
    if (m_configuration.codexLocalRuntime)
        m_codexApprovalTask.start([this](std::stop_token token) { return readCodexLoginApproval(token); });
}

// Asks the agent service for its registration status and publishes whether it waits for approval.
// Cancellation propagates to the task. Any other failure leaves the published flag as it was.
QCoro::Task<void> HostController::readCodexLoginApproval(std::stop_token token)
{
    LoginAgentService::Status status = LoginAgentService::Status::notFound;
    try {
        status = co_await codexLoginService().status(token);
    } catch (const Cancelled &) {
        throw;
    } catch (const std::exception &) {
        co_return; // an unanswered query changes nothing
    }
    // A stop requested while the query was pending means the answer is dropped rather than
    // published over a newer run.
    if (token.stop_requested())
        co_return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_codexLoginApprovalNeeded, status == LoginAgentService::Status::requiresApproval);
}

// Publishes the state from the agent's outcome file only when the file carries the current login
// session. A missing file, undecodable contents, no current session or another session's record
// all leave m_codexLoginState untouched. Example: a record from an earlier session saying disabled
// is ignored here, though codexHandoffOptedOut counts it.
void HostController::readCodexLoginState()
{
    if (!m_configuration.codexLocalRuntime || !usesCodexLoginHelper())
        return;
    QFile file(m_data.codexLoginStatus());
    if (!file.open(QIODevice::ReadOnly))
        return;
    CodexLoginState::Result result;
    try {
        result = CodexLoginState::Result::decode(file.readAll());
    } catch (const std::exception &) {
        return; // half-written or foreign: the published state stays
    }
    const auto session = m_codexLogin.session();
    if (!session || result.session != *session)
        return;
    m_changes.publish(m_codexLoginState, std::optional(result.state));
}

bool HostController::codexHandoffOptedOut() const
{
    // The stored flag wins outright. If it is absent, a hand-off that is currently on is never
    // opted out.
    if (m_defaults.boolValue(kOptedOutKey).value_or(false))
        return true;
    if (m_configuration.codexLocalRuntime)
        return false;
    // No session comparison: a switch-off recorded in any session counts.
    QFile file(m_data.codexLoginStatus());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A disabled state in the file counts as opted out. An unopenable or undecodable file counts
    // as not opted out.
    try {
        return CodexLoginState::Result::decode(file.readAll()).state == CodexLoginState::State::disabled;
    } catch (const std::exception &) {
        return false;
    }
}

// Saves without restarting the service. A save failure propagates to the caller before any reload
// is marked.
void HostController::applyCodexOptions(const HostConfiguration &next)
{
    // Compared before saving, because a successful save makes m_configuration equal to next.
    const bool unchanged = next == m_configuration;
    saveConfiguration(next, false);
    if (unchanged)
        return;
    // Only a real change with a service present marks a reload, so an unchanged configuration
    // sends nothing.
    m_codexReloadPending = hasService();
    reloadCodexHostIfReady();
}

void HostController::reloadCodexHostIfReady()
{
    // Each condition that fails here leaves the pending flag set, so a later call can still send
    // the request once the status is past "starting" and the pipe is open.
    if (!m_codexReloadPending || isStopping() || !m_status || m_status->state == QLatin1String("starting"))
        return;
    DesktopHostPipe *pipe = m_supervisor.pipe();
    if (!pipe || !pipe->isOpen())
        return;
    // Cleared before sending, so one pending mark produces at most one request; its reply is
    // ignored.
    m_codexReloadPending = false;
    m_codexLogin.sendIgnoringReply(*pipe, QStringLiteral("reloadCodex"));
}

// Runs one service step in m_codexServiceTask. A failure escaping the step is described and
// published as the login problem.
void HostController::startCodexServiceTask(QCoro::Task<void> (HostController::*step)(std::stop_token))
{
    m_codexServiceTask.start([this, step](std::stop_token token) { return runCodexServiceStep(step, token); },
                             [this](std::exception_ptr failure) {
                                 const auto scope = m_changes.scope();
                                 m_changes.publish(m_codexLoginProblem, std::optional(describe(failure)));
                             });
}

// Wraps a step so that, unless stopped, a pending switch is retried after the step ends, whether
// the step succeeded or failed. The failure is rethrown afterwards, so the task's failure handler
// still publishes it.
QCoro::Task<void>
HostController::runCodexServiceStep(QCoro::Task<void> (HostController::*step)(std::stop_token),
                                    std::stop_token token)
{
    std::exception_ptr failure;
    try {
        co_await (this->*step)(token);
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (token.stop_requested())
        co_return;
    // From the event loop: this task has ended by then and a switch may start the next one.
    QMetaObject::invokeMethod(
        this, [this] { applyPendingCodexSwitch(); }, Qt::QueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

bool HostController::codexLoginRunning() const
{
    // Switches wait while either the published busy flag is set or the login support reports a
    // run.
    return m_codexLoginBusy || m_codexLogin.isRunning();
}

void HostController::applyPendingCodexSwitch()
{
    // The pending switch is kept until both the service task and any agent run have ended.
    if (!m_codexSwitchPending || m_codexServiceTask.isRunning() || codexLoginRunning())
        return; // kept until what runs now has ended
    // exchange takes and clears the value in one step, so each recorded switch is applied once.
    const bool on = *std::exchange(m_codexSwitchPending, std::nullopt);
    if (on)
        enableCodexHandoff();
    else
        disableCodexHandoff();
}

void HostController::enableCodexHandoff()
{
    const auto scope = m_changes.scope();
    if (!canStart() || isStopping() || codexLoginRunning())
        return;
    // There is nothing to hand off to when neither the Codex agent nor the desktop app is found.
    if (!agentIsInstalled(Agent::codex) && !locateCodexDesktop())
        return;
    // While the task of the previous switch runs, the newest switch waits for its end.
    if (m_codexServiceTask.isRunning()) {
        // Only the newest request survives. A later switch-off while this waits overwrites it with
        // false.
        m_codexSwitchPending = true;
        return;
    }
    HostConfiguration next = m_configuration;
    // CODEX_HOME is captured only when turning on from off, and only if it is absolute. Example:
    // "/home/u/.codex/" is stored as "/home/u/.codex", while a relative "codex" is ignored.
    if (!next.codexLocalRuntime) {
        const QString home = launchEnvironment().value(QStringLiteral("CODEX_HOME"));
        if (home.startsWith(QLatin1Char('/')))
            next.codexLocalRuntimeHome = QDir::cleanPath(home);
    }
    next.codexLocalRuntime = true;
    try {
        applyCodexOptions(next);
    } catch (const std::exception &error) {
        // A failed save stops here, before the opt-out flag is removed or the agent is touched.
        m_changes.publish(m_codexLoginProblem, std::optional(describe(error)));
        return;
    }
    m_defaults.remove(kOptedOutKey);
    const auto codex = agentStatus(kCodex);
    // A Codex agent that the service reports as missing forces a reload even when the
    // configuration was unchanged and applyCodexOptions marked none.
    if (hasService() && codex && codex->status == QLatin1String("missing")) {
        m_codexReloadPending = true;
        reloadCodexHostIfReady();
    }
    // Clears an earlier problem before the registration step can publish a new one.
    m_changes.publish(m_codexLoginProblem, std::optional<QString>());
    if (usesCodexLoginHelper())
        startCodexServiceTask(&HostController::registerCodexLoginHelper);
    else
        m_changes.publish(m_codexLoginProblem,
                          std::optional(QStringLiteral("此安装的 Codex 桌面登录助手不可用。")));
    if (!hasService())
        start();
}

// Registers the agent when it is not registered or not found. A failed registration is reported
// only if the status afterwards is not requiresApproval, because that status means the
// registration waits for the user. Afterwards the outcome state and approval are read again. The
// agent is run directly only if it was already enabled before this step.
QCoro::Task<void> HostController::registerCodexLoginHelper(std::stop_token token)
{
    using Status = LoginAgentService::Status;
    LoginAgentService &service = codexLoginService();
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
            // Recorded rather than reported at once, so the follow-up status query can decide
            // whether it is a real failure.
            failed = true;
        }
        if (token.stop_requested())
            co_return;
        if (failed) {
            const Status after = co_await service.status(token);
            if (token.stop_requested())
                co_return;
            if (after != Status::requiresApproval) {
                const auto scope = m_changes.scope();
                m_changes.publish(
                    m_codexLoginProblem,
                    std::optional(QStringLiteral("无法注册 Codex 登录助手。请检查 Veltrano 安装。")));
            }
        }
    }
    {
        const auto scope = m_changes.scope();
        // Gets its own change scope, so the state is published before the approval query awaits.
        readCodexLoginState();
    }
    co_await readCodexLoginApproval(token);
    if (token.stop_requested())
        co_return;
    // After a fresh registration the user manager has started the agent already.
    if (before == Status::enabled) {
        const auto scope = m_changes.scope();
        runCodexLoginHelper(false);
    }
}

// Does nothing while the agent runs or the desktop restarts. While a service task runs, the
// switch-off is only recorded, overriding a pending switch-on. Otherwise it saves with the local
// runtime off and its home cleared, sets the opt-out flag, clears the restart error and reopen
// permission, refreshes the desktop state, and then starts the clean-up step.
void HostController::disableCodexHandoff()
{
    const auto scope = m_changes.scope();
    if (codexLoginRunning() || m_codexLogin.isRestarting())
        return;
    if (m_codexServiceTask.isRunning()) {
        m_codexSwitchPending = false;
        return;
    }
    m_changes.publish(m_codexLoginProblem, std::optional<QString>());
    HostConfiguration next = m_configuration;
    next.codexLocalRuntime = false;
    next.codexLocalRuntimeHome.reset();
    try {
        applyCodexOptions(next);
    } catch (const std::exception &error) {
        m_changes.publish(m_codexLoginProblem, std::optional(describe(error)));
        return;
    }
    // Set only after the save succeeded, so a failed switch-off never records an opt-out.
    m_defaults.setBool(kOptedOutKey, true);
    m_codexDesktopRestartError.reset();
    m_codexDesktopCanReopen = false;
    refreshCodexDesktopConnection();
    if (!usesCodexLoginHelper())
        return;
    startCodexServiceTask(&HostController::cleanUpCodexLoginHelper);
}

// If the agent is enabled or the ownership file exists, the agent runs in disabling mode, and its
// successful end starts unregisterCodexLoginHelper from codexLoginHelperEnded. Otherwise it
// unregisters directly.
QCoro::Task<void> HostController::cleanUpCodexLoginHelper(std::stop_token token)
{
    const LoginAgentService::Status status = co_await codexLoginService().status(token);
    if (token.stop_requested())
        co_return;
    // The agent's own pass withdraws the variable it set; it is unregistered after that pass.
    if (status == LoginAgentService::Status::enabled || QFileInfo::exists(m_data.codexLoginOwnership())) {
        const auto scope = m_changes.scope();
        runCodexLoginHelper(true);
        co_return;
    }
    co_await unregisterCodexLoginHelper(token);
}

// Unregisters only from enabled or requiresApproval; any other status goes straight to clearing.
// The approval flag and login state are cleared either way.
QCoro::Task<void> HostController::unregisterCodexLoginHelper(std::stop_token token)
{
    using Status = LoginAgentService::Status;
    LoginAgentService &service = codexLoginService();
    const Status status = co_await service.status(token);
    if (token.stop_requested())
        co_return;
    if (status == Status::enabled || status == Status::requiresApproval) {
        co_await service.unregisterAgent(token);
        if (token.stop_requested())
            co_return;
    }
    const auto scope = m_changes.scope();
    m_changes.publish(m_codexLoginApprovalNeeded, false);
    m_changes.publish(m_codexLoginState, std::optional<CodexLoginState::State>());
}

// One run at a time: a call during a run does nothing. The helper must be an executable regular
// file; otherwise a problem is published and nothing is launched.
void HostController::runCodexLoginHelper(bool disabling)
{
    if (m_codexLogin.isRunning())
        return;
    const QString helper = m_bundle.executableDirectory() + QLatin1Char('/') + CodexLoginState::helperName;
    const QFileInfo info(helper);
    if (!info.isFile() || !info.isExecutable()) {
        m_changes.publish(m_codexLoginProblem,
                          std::optional(QStringLiteral("Veltrano 安装包中缺少 Codex 登录助手。")));
        return;
    }
    // Called from the event loop for this run only, never after the part is gone with us. Busy
    // only once the agent runs: one that cannot be launched never was.
    m_codexLogin.run(
        helper,
        [this] {
            const auto scope = m_changes.scope();
            m_changes.publish(m_codexLoginBusy, true);
        },
        [this, disabling](CodexLoginSupport::RunEnd end) { codexLoginHelperEnded(end, disabling); });
}

// Ends a run started by runCodexLoginHelper. The busy flag is cleared first, so a pending switch
// queued here finds nothing running once the event loop delivers it.
void HostController::codexLoginHelperEnded(const CodexLoginSupport::RunEnd &end, bool disabling)
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_codexLoginBusy, false);
    // A switch kept from before this run goes on once it (and what it starts here) has ended.
    if (m_codexSwitchPending)
        QMetaObject::invokeMethod(
            this, [this] { applyPendingCodexSwitch(); }, Qt::QueuedConnection);
    // A launch problem is published as it stands. A disabling run that never launched therefore
    // does not unregister.
    if (end.launchProblem) {
        m_changes.publish(m_codexLoginProblem, end.launchProblem);
        return;
    }
    // Only exit status zero counts as success. Example: a disabling run exiting 0 starts the
    // unregister step, while exit 1 publishes the clean-up problem and leaves the agent
    // registered.
    const bool succeeded = end.status == 0;
    if (disabling) {
        if (succeeded)
            startCodexServiceTask(&HostController::unregisterCodexLoginHelper);
        else
            m_changes.publish(m_codexLoginProblem,
                              std::optional(QStringLiteral("无法清理 Codex 登录环境。")));
        return;
    }
    // For an enabling run, the recorded state is read first, and a nonzero exit then overrides it
    // with unavailable.
    readCodexLoginState();
    if (!succeeded)
        m_changes.publish(m_codexLoginState, std::optional(CodexLoginState::State::unavailable));
}

void HostController::openCodexLoginSettings()
{
    // A systemd user unit needs no approval: there is no settings pane to open.
}

// The Codex desktop hand-off.

std::optional<CodexDesktopInstallation> HostController::locateCodexDesktop() const
{
    // Injected desktop services take precedence over the default lookup.
    return m_codexDesktopServices ? CodexDesktopInstallation::locate(*m_codexDesktopServices)
                                  : CodexDesktopInstallation::locate();
}

bool HostController::codexDesktopIsInstalled() const
{
    return locateCodexDesktop().has_value();
}

std::optional<QString> HostController::codexConnectPath() const
{
    return m_status ? m_status->codexConnectPath : std::nullopt;
}

// Yields the endpoint only when every check passes: the service runs, the hand-off is on, the
// state is prepared without pending approval, the status is online with the local runtime, and the
// Codex agent is ready. Example: a codexHome equal to the home directory plus "/.codex" passes the
// last check; any other home, or no socket path, yields nothing.
std::optional<QString> HostController::preparedCodexDesktopEndpoint() const
{
    if (!canStart() || !hasService() || isStopping())
        return std::nullopt;
    if (!usesCodexLoginHelper() || !m_configuration.codexLocalRuntime)
        return std::nullopt;
    if (!CodexLoginState::allowsDesktop(m_bundle))
        return std::nullopt;
    if (m_codexLoginState != CodexLoginState::State::prepared || m_codexLoginApprovalNeeded)
        return std::nullopt;
    if (!m_status || m_status->state != QLatin1String("online") || m_status->codexLocalRuntime != true)
        return std::nullopt;
    const auto codex = agentStatus(kCodex);
    if (!codex || codex->status != QLatin1String("ready"))
        return std::nullopt;
    if (!m_status->codexSocketPath || !m_status->codexHome ||
        *m_status->codexHome != QDir::homePath() + QStringLiteral("/.codex"))
        return std::nullopt;
    return CodexLoginState::endpoint(*m_status->codexSocketPath, *m_status->codexHome);
}

void HostController::updateCodexDesktopHandoff(CodexDesktopHandoff handoff, bool canRestart)
{
    // Both values are published together in the caller's change scope.
    m_changes.publish(m_codexDesktopHandoff, std::move(handoff));
    m_changes.publish(m_canRestartCodexDesktop, canRestart);
}

// Recomputes the hand-off from scratch each call, except during a desktop restart. With an
// endpoint, the desktop's connection decides the kind. A stored restart error turns prepared,
// needsRestart and unavailable into failed, while a connected desktop clears the error and the
// reopen permission.
void HostController::refreshCodexDesktopConnection()
{
    using Kind = CodexDesktopHandoff::Kind;
    using State = CodexLoginState::State;
    const auto scope = m_changes.scope();
    if (m_codexLogin.isRestarting())
        return; // the restart publishes its own states
    m_nextCodexDesktopCheck = m_clock.now() + kDesktopCheckInterval;
    const auto installation = locateCodexDesktop();
    if (!canStart() || !m_configuration.codexLocalRuntime || !usesCodexLoginHelper() ||
        !CodexLoginState::allowsDesktop(m_bundle) || !installation || !installation->isQualified()) {
        updateCodexDesktopHandoff(Kind::unavailable, false);
        return;
    }
    if (const auto endpoint = preparedCodexDesktopEndpoint()) {
        const auto orFailure = [this](CodexDesktopHandoff otherwise) {
            return m_codexDesktopRestartError ? CodexDesktopHandoff::failed(*m_codexDesktopRestartError)
                                              : otherwise;
        };
        switch (installation->connection(*endpoint, codexConnectPath())) {
        case CodexDesktopConnection::notRunning:
            // Restart is offered here only after an earlier restart failed because the desktop
            // could not be reopened.
            updateCodexDesktopHandoff(orFailure(Kind::prepared), m_codexDesktopCanReopen);
            return;
        case CodexDesktopConnection::requiresRestart:
            updateCodexDesktopHandoff(orFailure(Kind::needsRestart), true);
            return;
        case CodexDesktopConnection::connected:
            m_codexDesktopRestartError.reset();
            m_codexDesktopCanReopen = false;
            updateCodexDesktopHandoff(Kind::ready, false);
            return;
        case CodexDesktopConnection::launchConfigured:
        case CodexDesktopConnection::unknown:
            updateCodexDesktopHandoff(orFailure(Kind::unavailable), false);
            return;
        }
        return;
    }
    // Without an endpoint, any of these means unavailable: a settled state other than prepared or
    // missingDesktop, pending approval, a published problem, or an agent in "setup". Otherwise it
    // stays checking until the service reports.
    const auto codex = agentStatus(kCodex);
    const bool loginSettled = m_codexLoginState && *m_codexLoginState != State::prepared &&
                              *m_codexLoginState != State::missingDesktop;
    if (loginSettled || m_codexLoginApprovalNeeded || m_codexLoginProblem)
        updateCodexDesktopHandoff(Kind::unavailable, false);
    else if (!codex)
        updateCodexDesktopHandoff(Kind::checking, false);
    else if (codex->status == QLatin1String("setup"))
        updateCodexDesktopHandoff(Kind::unavailable, false);
    else
        updateCodexDesktopHandoff(Kind::checking, false);
}

// Proceeds only when no restart runs, restart is offered, and both an endpoint and an installation
// exist; otherwise it just refreshes. The connect path and reopen permission are captured before
// being cleared.
void HostController::restartCodexDesktop()
{
    const auto scope = m_changes.scope();
    const auto endpoint = preparedCodexDesktopEndpoint();
    auto installation = locateCodexDesktop();
    if (m_codexLogin.isRestarting() || !m_canRestartCodexDesktop || !endpoint || !installation) {
        refreshCodexDesktopConnection();
        return;
    }
    const std::optional<QString> verified = codexConnectPath();
    const bool mayReopen = m_codexDesktopCanReopen;
    m_codexDesktopRestartError.reset();
    m_codexDesktopCanReopen = false;
    updateCodexDesktopHandoff(CodexDesktopHandoff::Kind::restarting, false);
    // The callbacks run only while the restart task runs, which ends with the part, before us.
    auto checking = [this] {
        const auto scope = m_changes.scope();
        updateCodexDesktopHandoff(CodexDesktopHandoff::Kind::checkingAfterRestart, false);
    };
    // The path goes in as a plain text and flag: GCC 12 warns on a captured optional text.
    auto stillCurrent = [this, to = *endpoint, path = verified.value_or(QString()),
                         hasPath = verified.has_value()] {
        const auto now = codexConnectPath();
        return preparedCodexDesktopEndpoint() == to && now.has_value() == hasPath &&
               now.value_or(QString()) == path;
    };
    // Ownership of the located installation moves into the restart task; its end is reported to
    // codexDesktopRestartEnded.
    m_codexLogin.restart(
        [installation = std::move(*installation), to = *endpoint, verified, mayReopen, checking,
         stillCurrent](std::stop_token token) {
            return installation.restart(to, verified, mayReopen, token, checking, stillCurrent);
        },
        [this](std::exception_ptr failure) { codexDesktopRestartEnded(failure); });
}

// Only a RestartFailure with reason couldNotReopen grants reopen permission. Any other failure
// stores its description and withholds it. Success keeps the cleared error from the start.
void HostController::codexDesktopRestartEnded(std::exception_ptr failure)
{
    const auto scope = m_changes.scope();
    if (failure) {
        bool couldNotReopen = false;
        try {
            std::rethrow_exception(failure);
        } catch (const CodexDesktopInstallation::RestartFailure &restart) {
            couldNotReopen =
                restart.reason() == CodexDesktopInstallation::RestartFailure::Reason::couldNotReopen;
        } catch (...) {
        }
        m_codexDesktopCanReopen = couldNotReopen;
        m_codexDesktopRestartError = describe(failure);
    }
    refreshCodexDesktopConnection();
}

// Starts the service if needed. With the hand-off on, it reruns the enable path and forces a
// reload request even though the configuration is unchanged, then refreshes the desktop state.
void HostController::recheckCodex()
{
    const auto scope = m_changes.scope();
    if (!canStart() || isStopping())
        return;
    if (!hasService())
        start();
    if (m_configuration.codexLocalRuntime) {
        enableCodexHandoff();
        m_codexReloadPending = true;
        reloadCodexHostIfReady();
    }
    refreshCodexDesktopConnection();
}

} // namespace veltrano
