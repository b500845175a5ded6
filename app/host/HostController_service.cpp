#include "HostController.h"

#include "platform/Errors.h"
#include "platform/UserDefaults.h"
#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

#include <QFile>
#include <QTimer>

namespace veltrano {

namespace {

using namespace std::chrono_literals;

const QString kPausedKey = QStringLiteral("connectionServicePaused");
constexpr Duration kStatusInterval = 650ms;
constexpr Duration kKillGrace = 22s;
constexpr Duration kHealthyUptime = 60s;
constexpr int kQuickRestarts = 3;

bool reportsReady(const HostStatus &status, const QString &agent)
{
    if (!status.agents)
        return false;
    for (const AgentStatus &entry : *status.agents) {
        if (entry.id == agent && entry.status == QLatin1String("ready"))
            return true;
    }
    return false;
}

} // namespace

void HostController::start()
{
    if (m_service)
        return;
    m_serviceRetry.cancel();
    publish(m_problem, std::optional<QString>());
    publish(m_notice, std::optional<QString>());
    publish(m_status, std::optional<HostStatus>());
    try {
        if (!m_configuration.canStart(m_authorizedAccountID))
            throw AppError(QStringLiteral("请先在此 Mac 登录 Veltrano。"));
        if (m_isPaused)
            throw AppError(QStringLiteral("请在「设备」恢复服务。"));
        const HostConfiguration valid = m_configuration.validated();
        QProcessEnvironment environment = launchEnvironment();
        const HostCommand host = bundledHost(QStringLiteral("main"));
        publish(m_configuration, m_data.writeConfiguration(valid, m_configuration));
        AppData::removeIfPresent(m_data.status());
        AppData::writePrivate(QByteArray(), m_data.log(), 0600);
        launch(host, valid, std::move(environment));
    } catch (const std::exception &error) {
        publish(m_problem, std::optional<QString>(describe(error)));
        return;
    }
    if (canPrepareDeepSeek() && m_service && !m_isStopping) {
        m_deepSeekHostReloadPending = true;
        reloadDeepSeekHostIfReady();
    }
    scheduleDeepSeekPreparation(true);
    prepareAgentStartupIfReady();
}

void HostController::launch(const HostCommand &host, const HostConfiguration &valid,
                            QProcessEnvironment environment)
{
    if (const auto codex = agentExecutable(Agent::codex))
        environment.insert(QStringLiteral("VELTRANO_RESOLVED_CODEX_BIN"), *codex);
    else
        environment.remove(QStringLiteral("VELTRANO_RESOLVED_CODEX_BIN"));
    if (valid.codexLocalRuntime && valid.codexLocalRuntimeHome)
        environment.insert(QStringLiteral("CODEX_HOME"), *valid.codexLocalRuntimeHome);

    auto pipe = std::make_unique<DesktopHostPipe>(m_clock);
    auto process = std::make_unique<QProcess>();
    process->setProgram(host.node);
    process->setArguments({host.script, QStringLiteral("--config"), m_data.configuration(),
                           QStringLiteral("--desktop-control")});
    process->setProcessEnvironment(environment);
    pipe->attach(*process);
    // QProcess opens the log in the parent and hands it over; our copy closes once it started.
    process->setStandardErrorFile(m_data.log(), QIODevice::Truncate);
    QProcess *child = process.get();
    connect(child, &QProcess::finished, this, [this, child] {
        // Leave QProcess's own signal before the exit handling may destroy it.
        QTimer::singleShot(0, this, [this, guard = QPointer<QProcess>(child)] {
            if (guard)
                serviceExited(guard);
        });
    });
    process->start(QIODevice::ReadOnly);
    if (!process->waitForStarted(-1)) {
        throw SystemError(QStringLiteral("process"), int(process->error()),
                          QStringLiteral("无法启动 Veltrano 服务。"));
    }

    pipe->startReading();
    m_hostPipe = std::move(pipe);
    m_service = std::move(process);
    publish(m_hasService, true);
    m_serviceStarted = m_clock.now();
    m_nextClaudeCheck = m_clock.now();
    m_claudeBackoff = AgentRecoveryBackoff();
    m_codexReloadPending = false;
    m_statusMonitor.start([this](std::stop_token token) { return monitorStatus(std::move(token)); });
}

void HostController::stop()
{
    stop(StopAction::stop);
}

void HostController::stop(StopAction action)
{
    m_serviceRetry.cancel();
    m_claudeSetupRequested = false;
    m_claudeSetupTask.cancel();
    m_deepSeekPreparationRequested = false;
    m_deepSeekPreparationRetry.cancel();
    m_deepSeekPreparationTask.cancel();
    if (!m_service)
        return;
    if (m_isStopping) {
        if (m_stopAction != StopAction::quit)
            m_stopAction = action;
        return;
    }
    m_stopAction = action;
    m_claudeLocallyReadyUntil.reset();
    QPointer<QProcess> process = m_service.get();
    publish(m_isStopping, true);
    publish(m_notice, std::optional<QString>());
    if (process && process->state() != QProcess::NotRunning) {
        if (m_hostPipe)
            detach([this, process](std::stop_token token) { return requestStop(process, std::move(token)); });
        else
            process->terminate();
    }
    detach([this, process](std::stop_token token) { return killAfterGrace(process, std::move(token)); });
}

QCoro::Task<void> HostController::requestStop(QPointer<QProcess> process, std::stop_token token)
{
    bool stopped = false;
    try {
        stopped = co_await m_hostPipe->send(QStringLiteral("stop"), std::nullopt, std::nullopt, token);
    } catch (const Cancelled &) {
        co_return;
    }
    // A refusal, or a channel that is already gone, does not stop the child: terminate it.
    if (!stopped && process && process->state() != QProcess::NotRunning)
        process->terminate();
}

QCoro::Task<void> HostController::killAfterGrace(QPointer<QProcess> process, std::stop_token token)
{
    try {
        co_await m_clock.sleep(kKillGrace, token);
    } catch (const Cancelled &) {
        co_return;
    }
    if (process && m_service.get() == process.data() && process->state() != QProcess::NotRunning)
        process->kill();
}

void HostController::serviceExited(QProcess *process)
{
    if (!process || m_service.get() != process)
        return;
    m_claudeSetupTask.cancel();
    readStatus();
    m_statusMonitor.cancel();
    // The termination status as the platform reports it: the exit code, or the signal number
    // of a child that a signal ended.
    const int terminationStatus = process->exitCode();
    const std::unique_ptr<QProcess> exited = std::move(m_service);
    if (const auto pipe = std::move(m_hostPipe))
        pipe->close();
    m_deepSeekHostReloadPending = false;
    publish(m_deepSeekRetrying, false);
    publish(m_deepSeekRetryProblem, std::optional<QString>());
    m_claudeLocallyReadyUntil.reset();
    m_hasService = false;
    m_isStopping = false;
    const std::optional<StopAction> action = std::exchange(m_stopAction, std::nullopt);
    std::optional<QString> statusMessage;
    if (m_status && m_status->state == QLatin1String("error"))
        statusMessage = m_status->message;
    m_status.reset();
    Q_EMIT changed();

    if (action) {
        switch (*action) {
        case StopAction::stop: return;
        case StopAction::restart: start(); return;
        case StopAction::quit: allowTermination(); return;
        }
        return;
    }

    publish(m_problem,
            std::optional<QString>(statusMessage.value_or(
                QStringLiteral("Veltrano 服务已退出（%1）。请查看日志。").arg(terminationStatus))));
    if (m_serviceStarted && m_clock.now() - *m_serviceStarted >= kHealthyUptime)
        m_serviceBackoff = AgentRecoveryBackoff();
    if (canStart() && m_serviceBackoff.failures < kQuickRestarts) {
        const Duration delay = m_serviceBackoff.nextDelay();
        m_serviceRetry.start(
            [this, delay](std::stop_token token) { return retryService(delay, std::move(token)); });
    }
}

QCoro::Task<void> HostController::retryService(Duration delay, std::stop_token token)
{
    try {
        co_await m_clock.sleep(delay, token);
    } catch (const Cancelled &) {
        co_return;
    }
    if (canStart() && !m_service && !m_isStopping)
        start();
}

void HostController::allowTermination()
{
    if (m_terminationReply)
        m_terminationReply();
}

void HostController::pauseConnection()
{
    if (!m_hasService || m_isStopping)
        return;
    publish(m_isPaused, true);
    m_defaults.setBool(kPausedKey, true);
    stop(StopAction::stop);
}

void HostController::resumeConnection()
{
    if (!m_configuration.canStart(m_authorizedAccountID) || m_isStopping)
        return;
    publish(m_isPaused, false);
    m_serviceBackoff = AgentRecoveryBackoff();
    m_defaults.setBool(kPausedKey, false);
    start();
}

bool HostController::quitWhenStopped()
{
    m_serviceRetry.cancel();
    m_claudeUpgradeTask.cancel();
    if (m_claudeUpgradeProcess && m_claudeUpgradeProcess->state() != QProcess::NotRunning)
        m_claudeUpgradeProcess->terminate();
    if (!m_service)
        return false;
    stop(StopAction::quit);
    return true;
}

QCoro::Task<void> HostController::monitorStatus(std::stop_token token)
{
    try {
        while (!token.stop_requested()) {
            readStatus();
            readCodexLoginState();
            if (m_clock.now() >= m_nextCodexDesktopCheck)
                refreshCodexDesktopConnection();
            prepareClaudeAutomatically();
            co_await m_clock.sleep(kStatusInterval, token);
        }
    } catch (const Cancelled &) {
    }
}

void HostController::readStatus()
{
    QFile file(m_data.status());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return;
    HostStatus next;
    try {
        next = HostStatus::decode(bytes);
    } catch (const std::exception &) {
        return; // half-written or foreign: the previous status stays
    }
    const bool claudeReady = reportsReady(next, QStringLiteral("claude"));
    if (!m_status || *m_status != next) {
        const bool wasOnline = m_status && m_status->state == QLatin1String("online");
        if (!wasOnline && next.state == QLatin1String("online")) {
            m_nextClaudeCheck = m_clock.now();
            m_claudeBackoff = AgentRecoveryBackoff();
        }
        const bool codexReady = reportsReady(next, QStringLiteral("codex"));
        publish(m_status, std::optional<HostStatus>(std::move(next)));
        if (claudeReady && m_claudeSetup.kind() == ClaudeSetup::Kind::failed)
            publish(m_claudeSetup, ClaudeSetup(ClaudeSetup::Kind::idle));
        if (m_codexTerminalLogin.kind() == CodexTerminalLogin::Kind::opened && codexReady)
            publish(m_codexTerminalLogin, CodexTerminalLogin(CodexTerminalLogin::Kind::idle));
    }
    if (m_deepSeekPreparation.desktopGuidance &&
        isDeepSeekDesktopConnected(m_deepSeekPreparation.desktopGuidance->home)) {
        m_deepSeekPreparation.preparedDesktopHome = m_deepSeekPreparation.desktopGuidance->home;
        m_deepSeekPreparation.desktopGuidance.reset();
        Q_EMIT changed();
    }
    reloadDeepSeekHostIfReady();
    reloadCodexHostIfReady();
    if (m_claudeLocallyReadyUntil && (claudeReady || m_clock.now() >= *m_claudeLocallyReadyUntil)) {
        m_claudeLocallyReadyUntil.reset();
        Q_EMIT changed();
    }
}

} // namespace veltrano
