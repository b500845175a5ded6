/*
 * Carries out the DeepSeek plug-in actions a user starts directly: installing or updating the
 * plug-in for one profile in one approved home, copying an ACP launch command or the staged
 * plug-in path, and opening a terminal or the desktop application. A plug-in change holds a busy
 * flag that makes background preparation wait. It also cancels and awaits a running preparation
 * pass, and it checks eligibility and approval again after every await, because the configuration
 * or the service may change meanwhile. Coroutines take a stop token from the controller's lifetime
 * and return false without publishing once it is stopped. Failures become descriptions, published
 * either as the plug-in problem or as the general problem.
 */
#include "HostController.h"

#include "DeepSeekDesktop.h"
#include "DeepSeekPluginInstallation.h"
#include "DesktopServices.h"
#include "HostLogging.h"
#include "TerminalScripts.h"
#include "platform/Errors.h"
#include "platform/Workspace.h"
#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

namespace veltrano {

namespace {

QString noDshMessage()
{
    return QStringLiteral("找不到 dsh。请在 DeepSeek 的高级设置中选择命令路径。");
}

QString busyProfileMessage(DeepSeekProfile profile)
{
    return QStringLiteral("请等当前 ") + label(profile) + QStringLiteral(" 任务结束，再准备连接。");
}

QString preparedNotice(DeepSeekProfile profile)
{
    return QStringLiteral("已准备好 ") + label(profile) + QStringLiteral(" 连接，请重新运行你的程序。");
}

} // namespace

bool HostController::isApprovedDeepSeekHome(const QString &home) const
{
    // An exact string match against the approved list; unlike isDeepSeekDesktopConnected, the home
    // is not resolved first.
    return m_configuration.approvedDeepSeekHomes().contains(home);
}

QCoro::Task<bool> HostController::changeDeepSeekPlugin(DeepSeekProfile profile, QString home)
{
    // Binds the controller's lifetime token, so the change ends when the controller goes away.
    return changeDeepSeekPlugin(profile, std::move(home), m_lifetime.source.get_token());
}

QCoro::Task<bool> HostController::changeDeepSeekPlugin(DeepSeekProfile profile, QString home,
                                                       std::stop_token token)
{
    // Refused without any message: a change already in progress, preparation not possible, or an
    // unapproved home.
    if (m_deepseekPluginBusy || !canPrepareDeepSeek() || !isApprovedDeepSeekHome(home))
        co_return false;
    {
        const auto scope = m_changes.scope();
        // Busy is set and old messages are cleared together, before the first await.
        m_changes.publish(m_deepseekPluginBusy, true);
        m_changes.publish(m_deepseekPluginProblem, std::optional<QString>());
        m_changes.publish(m_deepseekPluginNotice, std::optional<QString>());
    }
    bool changed = false;
    std::optional<QString> problem;
    try {
        changed = co_await changeDeepSeekPluginSteps(profile, home, token);
    } catch (const Cancelled &) {
        co_return false; // we are gone
    } catch (const std::exception &error) {
        problem = describe(error);
    }
    // Once stopped, nothing is published.
    if (token.stop_requested())
        co_return false;
    const auto scope = m_changes.scope();
    if (problem)
        m_changes.publish(m_deepseekPluginProblem, problem);
    // Cleared first: the scheduler records a request only while a plug-in request is busy.
    m_changes.publish(m_deepseekPluginBusy, false);
    // A pass requested while busy, whether recorded by the scheduler or by the steps when they
    // cancelled a pass, is started now without progress display.
    if (m_deepSeekPreparationRequested) {
        m_deepSeekPreparationRequested = false;
        scheduleDeepSeekPreparation(false);
    }
    co_return changed;
}

// False without a message when the request may no longer go on; throws the failures.
QCoro::Task<bool> HostController::changeDeepSeekPluginSteps(DeepSeekProfile profile, QString home,
                                                            std::stop_token token)
{
    // The running pass is cancelled and awaited so the two never change the same home at once; the
    // request flag makes the caller start it again afterwards.
    if (m_deepSeekPreparationRunner.isRunning()) {
        m_deepSeekPreparationRequested = true;
        m_deepSeekPreparationRunner.cancel();
        co_await m_deepSeekPreparationRunner.whenIdle(token);
    }
    // Checked again because the await above may have outlived the service, the setting or the
    // approval.
    if (!canPrepareDeepSeek() || !isApprovedDeepSeekHome(home))
        co_return false;
    const auto dsh = agentExecutable(Agent::deepseek);
    // A missing dsh is an error with a message even when the installation turns out current.
    if (!dsh)
        throw AppError(noDshMessage());
    // Staging throws when the bundle lacks the archive; the caller publishes that description.
    const QString archive = stageDeepSeekPlugin();
    // An installation already current skips the change and the reload, and goes straight to the
    // prepared notice.
    if (DeepSeekPluginInstallation::state(profile, home, archive) !=
        DeepSeekPluginInstallation::InstallationState::current) {
        const bool active = co_await isDeepSeekProfileActive(profile, token);
        if (!canPrepareDeepSeek() || !isApprovedDeepSeekHome(home))
            co_return false;
        // A profile in use is not changed under a running task; the user is told to wait.
        if (active)
            throw AppError(busyProfileMessage(profile));
        QProcessEnvironment environment = launchEnvironment();
        // DSH_HOME selects which home dsh changes.
        environment.insert(QStringLiteral("DSH_HOME"), home);
        // The user waits for this one: dsh runs at our own priority.
        co_await DeepSeekPluginInstallation::change(m_clock, *dsh, profile, archive, std::move(environment),
                                                    DeepSeekPluginInstallation::Priority::user, token);
        // A stop during the change becomes Cancelled, so the caller returns false without
        // publishing.
        if (token.stop_requested())
            throw Cancelled();
        if (!canPrepareDeepSeek() || !isApprovedDeepSeekHome(home))
            co_return false;
        // The host is asked to reload only after the change actually ran.
        m_deepSeekHostReloadPending = true;
        reloadDeepSeekHostIfReady();
    }
    const auto scope = m_changes.scope();
    m_changes.publish(m_deepseekPluginNotice, std::optional<QString>(preparedNotice(profile)));
    co_return true;
}

QCoro::Task<void> HostController::prepareDeepSeekACPCommand(QString home, bool mobileApprovals)
{
    const std::stop_token token = m_lifetime.source.get_token();
    const bool prepared = co_await changeDeepSeekPlugin(DeepSeekProfile::acp, home, token);
    // The command is copied only when the acp profile was prepared, so a refused or failed change
    // leaves its own message in place.
    if (token.stop_requested() || !prepared)
        co_return;
    copyDeepSeekACPCommand(home, mobileApprovals);
}

// Example: the words node, script, acp, --dsh, the dsh path, --home, the home, --state-dir and the
// directory, plus --mobile-approvals when asked, are each quoted by TerminalScripts::quoted and
// joined with single spaces.
QString HostController::deepSeekACPCommandLine(const HostCommand &host, const QString &dsh,
                                               const QString &home, const QString &stateDirectory,
                                               bool mobileApprovals)
{
    QStringList words{host.node,
                      host.script,
                      QStringLiteral("acp"),
                      QStringLiteral("--dsh"),
                      dsh,
                      QStringLiteral("--home"),
                      home,
                      QStringLiteral("--state-dir"),
                      stateDirectory};
    if (mobileApprovals)
        words.append(QStringLiteral("--mobile-approvals"));
    QStringList quoted;
    for (const QString &word : std::as_const(words))
        quoted.append(TerminalScripts::quoted(word));
    return quoted.join(QLatin1Char(' '));
}

void HostController::copyDeepSeekACPCommand(const QString &home, bool mobileApprovals)
{
    const auto scope = m_changes.scope();
    try {
        const auto dsh = agentExecutable(Agent::deepseek);
        // Checked again here, because the command may be copied without a preparation just before
        // it.
        if (!isApprovedDeepSeekHome(home) || !dsh)
            throw AppError(QStringLiteral("请先指定可用的 dsh 命令与数据目录。"));
        const HostCommand host = bundledHost(QStringLiteral("deepseek-cli"));
        const QString line = deepSeekACPCommandLine(host, *dsh, home, m_data.directory(), mobileApprovals);
        if (m_desktop)
            m_desktop->copyText(line);
    } catch (const std::exception &error) {
        m_changes.publish(m_deepseekPluginProblem, std::optional<QString>(describe(error)));
        return;
    }
    // Success clears any earlier problem and replaces the notice with the copy confirmation.
    m_changes.publish(m_deepseekPluginProblem, std::optional<QString>());
    m_changes.publish(
        m_deepseekPluginNotice,
        std::optional<QString>(QStringLiteral("ACP 启动命令已复制。请将它设为外部 ACP 客户端的启动命令。")));
}

bool HostController::copyDeepSeekDesktopPluginPath()
{
    // Returns false without a message when preparation is not possible.
    if (!canPrepareDeepSeek())
        return false;
    const auto scope = m_changes.scope();
    QString staged;
    try {
        // Staging failures are published as the plug-in problem and reported as false, so callers
        // stop before opening anything.
        staged = stageDeepSeekPlugin();
    } catch (const std::exception &error) {
        m_changes.publish(m_deepseekPluginProblem, std::optional<QString>(describe(error)));
        return false;
    }
    if (m_desktop)
        m_desktop->copyText(staged);
    m_changes.publish(m_deepseekPluginProblem, std::optional<QString>());
    return true;
}

QCoro::Task<bool> HostController::openDeepSeekTerminal()
{
    return openDeepSeekTerminal(m_lifetime.source.get_token());
}

QCoro::Task<bool> HostController::openDeepSeekTerminal(std::stop_token token)
{
    {
        const auto scope = m_changes.scope();
        // Clears the general problem, not the plug-in one, since terminal failures are published
        // there.
        m_changes.publish(m_problem, std::optional<QString>());
    }
    std::optional<QString> failure;
    try {
        // The project root is awaited first; a stop during it becomes Cancelled and ends the call
        // with false.
        const QString folder = co_await terminalProjectRoot(token);
        if (token.stop_requested())
            throw Cancelled();
        const HostCommand host = bundledHost(QStringLiteral("deepseek-cli"));
        // Always the first approved home, whatever home the desktop application uses.
        const QStringList arguments{host.script,
                                    QStringLiteral("terminal"),
                                    QStringLiteral("--home"),
                                    m_configuration.approvedDeepSeekHomes().constFirst(),
                                    QStringLiteral("--cwd"),
                                    folder,
                                    QStringLiteral("--state-dir"),
                                    m_data.directory()};
        co_await openTerminal(host.node, arguments, QStringLiteral("deepseek-shared"), std::nullopt, false,
                              std::nullopt, folder, token);
    } catch (const Cancelled &) {
        co_return false;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // A stop outranks a failure: nothing is published.
    if (token.stop_requested())
        co_return false;
    if (!failure)
        co_return true;
    const auto scope = m_changes.scope();
    m_changes.publish(m_problem, failure);
    co_return false;
}

} // namespace veltrano

namespace veltrano {

QString HostController::deepSeekDesktopHome(const std::optional<QString> &home,
                                            const DeepSeekPreparation &preparation,
                                            const QStringList &approved)
{
    // Order of choice: an explicit home, even an unapproved one, which the caller rejects; then
    // the prepared desktop home if still approved; then the first approved home. Example: no
    // explicit home, prepared B, approved [A, B] gives B; approved [A] gives A; an empty list
    // gives an empty string.
    if (home)
        return *home;
    if (preparation.preparedDesktopHome && approved.contains(*preparation.preparedDesktopHome))
        return *preparation.preparedDesktopHome;
    return approved.value(0);
}

QCoro::Task<bool> HostController::openDeepSeekDesktop(std::optional<QString> home)
{
    return openDeepSeekDesktop(std::move(home), m_lifetime.source.get_token());
}

QCoro::Task<bool> HostController::openDeepSeekDesktop(std::optional<QString> home, std::stop_token token)
{
    // Publishes the text as the general problem and returns false, so co_return fail(...) ends the
    // call with false.
    const auto fail = [this](const QString &text) {
        const auto scope = m_changes.scope();
        m_changes.publish(m_problem, std::optional<QString>(text));
        return false;
    };
    {
        const auto scope = m_changes.scope();
        m_changes.publish(m_problem, std::optional<QString>());
    }
    const auto desktop = DeepSeekDesktop::locate();
    if (!desktop)
        co_return fail(QStringLiteral("找不到 DeepSeek Harness 桌面应用。"));
    const QStringList approved = m_configuration.approvedDeepSeekHomes();
    const QString chosen = deepSeekDesktopHome(home, m_deepSeekPreparation, approved);
    // Rejects an explicit home the user has not approved.
    if (!approved.contains(chosen))
        co_return fail(QStringLiteral("请先允许此 Harness 数据目录。"));
    // Like an activation of the running copy: no second instance.
    if (DeepSeekDesktop::isRunning())
        co_return true;
    // The launched application receives the chosen home and the controller's state directory
    // through its environment.
    const QMap<QString, QString> variables{{QStringLiteral("DSH_HOME"), chosen},
                                           {QStringLiteral("VELTRANO_STATE_DIR"), m_data.directory()}};
    std::optional<QString> failure;
    try {
        co_await Workspace::system().openApplicationWith(desktop->url(), variables, token);
    } catch (const Cancelled &) {
        co_return false;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (token.stop_requested())
        co_return false;
    // A launch failure becomes the general problem through fail.
    if (failure)
        co_return fail(*failure);
    co_return true;
}

QCoro::Task<bool> HostController::beginDeepSeekDesktopGuidance()
{
    const std::stop_token token = m_lifetime.source.get_token();
    // Guidance comes from the last published preparation record; its home must still be approved.
    const auto guidance = m_deepSeekPreparation.desktopGuidance;
    if (!guidance || !isApprovedDeepSeekHome(guidance->home))
        co_return false;
    // The plug-in path is copied before the application opens, so the user can paste it there.
    if (!copyDeepSeekDesktopPluginPath())
        co_return false;
    const bool opened = co_await openDeepSeekDesktopForPlugin(guidance->home, token);
    co_return opened;
}

QCoro::Task<bool> HostController::reopenDeepSeekDesktop(QString home)
{
    return openDeepSeekDesktopForPlugin(std::move(home), m_lifetime.source.get_token());
}

QCoro::Task<bool> HostController::openDeepSeekDesktopForPlugin(QString home, std::stop_token token)
{
    const bool opened = co_await openDeepSeekDesktop(home, token);
    if (token.stop_requested())
        co_return false;
    // The general problem is repeated as the plug-in problem; when it is empty, for instance after
    // a Cancelled exception without a stop, a fixed fallback text is used.
    if (!opened) {
        const auto scope = m_changes.scope();
        m_changes.publish(m_deepseekPluginProblem,
                          std::optional<QString>(m_problem.value_or(QStringLiteral("无法打开 DeepSeek。"))));
    }
    co_return opened;
}

} // namespace veltrano
