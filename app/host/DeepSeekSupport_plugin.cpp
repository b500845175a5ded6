/*
 * Carries out the connection sheet's plug-in requests, and opens the DeepSeek desktop application
 * or a terminal. changePlugin is the single path for plug-in changes. It refuses while
 * m_pluginBusy is set, cancels a running preparation pass and waits for the runner to go idle, and
 * runs DeepSeekPluginInstallation only when the staged archive is not already current for the
 * profile. It then reschedules the pass it interrupted. After each await the code checks for a
 * stop and checks canPrepare and the approved homes again, since the settings can change while it
 * waits. Open failures are published as the host's problem, and openDesktopForPlugin copies them
 * into the plug-in problem as well.
 */
#include "DeepSeekSupport.h"

#include "DeepSeekDesktop.h"
#include "DeepSeekPluginInstallation.h"
#include "DesktopServices.h"
#include "HostLogging.h"
#include "HostServiceAccess.h"
#include "TerminalScripts.h"
#include "platform/ChangeBatch.h"
#include "platform/Errors.h"
#include "platform/Workspace.h"
#include "shared/AppData.h"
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

bool DeepSeekSupport::isApprovedHome(const QString &home) const
{
    // This is an exact string match with no path resolution, so a home spelled differently from
    // its stored form is not approved.
    return m_host.configuration().approvedDeepSeekHomes().contains(home);
}

QCoro::Task<bool> DeepSeekSupport::changePlugin(DeepSeekProfile profile, QString home)
{
    return changePlugin(profile, std::move(home), m_host.lifetime());
}

QCoro::Task<bool> DeepSeekSupport::changePlugin(DeepSeekProfile profile, QString home, std::stop_token token)
{
    // A second request while one is busy, or a home that is not approved, returns false without
    // any message.
    if (m_pluginBusy || !canPrepare() || !isApprovedHome(home))
        co_return false;
    {
        const auto scope = m_host.changes().scope();
        // Busy is set before the first suspension, so a request arriving while this one waits is
        // refused by the check above.
        m_host.changes().publish(m_pluginBusy, true);
        m_host.changes().publish(m_pluginProblem, std::optional<QString>());
        m_host.changes().publish(m_pluginNotice, std::optional<QString>());
    }
    bool changed = false;
    std::optional<QString> problem;
    try {
        changed = co_await changePluginSteps(profile, home, token);
    } catch (const Cancelled &) {
        co_return false; // we are gone
    } catch (const std::exception &error) {
        problem = describe(error);
    }
    // After a stop the function returns without publishing anything.
    if (token.stop_requested())
        co_return false;
    const auto scope = m_host.changes().scope();
    // A false result without an exception publishes no problem, because the steps stopped quietly.
    if (problem)
        m_host.changes().publish(m_pluginProblem, problem);
    // Cleared first: the scheduler records a request only while a plug-in request is busy.
    m_host.changes().publish(m_pluginBusy, false);
    // A pass that changePluginSteps cancelled is scheduled again here, this time without showing
    // progress.
    if (m_preparationRequested) {
        m_preparationRequested = false;
        schedulePreparation(false);
    }
    co_return changed;
}

// False without a message when the request may no longer go on; throws the failures.
QCoro::Task<bool> DeepSeekSupport::changePluginSteps(DeepSeekProfile profile, QString home,
                                                     std::stop_token token)
{
    // The running pass is cancelled and m_preparationRequested records that it must run again;
    // whenIdle resumes once the runner's ended callback has run.
    if (m_runner.isRunning()) {
        m_preparationRequested = true;
        m_runner.cancel();
        co_await m_runner.whenIdle(token);
    }
    // Checked again after the wait, since the settings may have changed in the meantime.
    if (!canPrepare() || !isApprovedHome(home))
        co_return false;
    const auto dsh = m_host.agentExecutable(Agent::deepseek);
    if (!dsh)
        throw AppError(noDshMessage());
    // stagePlugin may throw, and changePlugin then publishes the error as the plug-in problem.
    const QString archive = stagePlugin();
    // When the installation is already current, dsh is not run and no reload is asked for; the
    // request simply reports the profile as prepared.
    if (DeepSeekPluginInstallation::state(profile, home, archive) !=
        DeepSeekPluginInstallation::InstallationState::current) {
        // A profile that a running DeepSeek Harness program serves is not touched; the user is
        // told to wait instead.
        const bool active = co_await isProfileActive(profile, token);
        if (!canPrepare() || !isApprovedHome(home))
            co_return false;
        if (active)
            throw AppError(busyProfileMessage(profile));
        QProcessEnvironment environment = m_host.launchEnvironment();
        environment.insert(QStringLiteral("DSH_HOME"), home);
        // The user waits for this one: dsh runs at our own priority.
        co_await DeepSeekPluginInstallation::change(m_host.clock(), *dsh, profile, archive,
                                                    std::move(environment),
                                                    DeepSeekPluginInstallation::Priority::user, token);
        // A stop during the change surfaces as Cancelled, which changePlugin turns into a silent
        // false.
        if (token.stop_requested())
            throw Cancelled();
        if (!canPrepare() || !isApprovedHome(home))
            co_return false;
        // The service is asked to reload only after a real change; the request waits in the flag
        // if the service is not ready yet.
        m_hostReloadPending = true;
        reloadHostIfReady();
    }
    const auto scope = m_host.changes().scope();
    m_host.changes().publish(m_pluginNotice, std::optional<QString>(preparedNotice(profile)));
    co_return true;
}

QCoro::Task<void> DeepSeekSupport::prepareACPCommand(QString home, bool mobileApprovals)
{
    const std::stop_token token = m_host.lifetime();
    const bool prepared = co_await changePlugin(DeepSeekProfile::acp, home, token);
    // The command is copied only after the ACP profile is prepared; a refused or failed request
    // leaves whatever changePlugin published.
    if (token.stop_requested() || !prepared)
        co_return;
    copyACPCommand(home, mobileApprovals);
}

QString DeepSeekSupport::acpCommandLine(const HostCommand &host, const QString &dsh, const QString &home,
                                        const QString &stateDirectory, bool mobileApprovals)
{
    // For example, node n, script s, dsh d, home h, directory x and mobile approvals give 'n' 's'
    // 'acp' '--dsh' 'd' '--home' 'h' '--state-dir' 'x' '--mobile-approvals'.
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

void DeepSeekSupport::copyACPCommand(const QString &home, bool mobileApprovals)
{
    const auto scope = m_host.changes().scope();
    try {
        const auto dsh = m_host.agentExecutable(Agent::deepseek);
        // An unapproved home and a missing dsh both get the same message.
        if (!isApprovedHome(home) || !dsh)
            throw AppError(QStringLiteral("请先指定可用的 dsh 命令与数据目录。"));
        const HostCommand host = m_host.bundledHost(QStringLiteral("deepseek-cli"));
        const QString line = acpCommandLine(host, *dsh, home, m_host.data().directory(), mobileApprovals);
        if (m_host.desktop())
            m_host.desktop()->copyText(line);
    } catch (const std::exception &error) {
        m_host.changes().publish(m_pluginProblem, std::optional<QString>(describe(error)));
        return;
    }
    // Success clears any earlier problem before the notice is shown.
    m_host.changes().publish(m_pluginProblem, std::optional<QString>());
    m_host.changes().publish(
        m_pluginNotice,
        std::optional<QString>(QStringLiteral("ACP 启动命令已复制。请将它设为外部 ACP 客户端的启动命令。")));
}

bool DeepSeekSupport::copyDesktopPluginPath()
{
    // Returns false without a message when DeepSeek cannot be prepared; only a staging failure
    // publishes one.
    if (!canPrepare())
        return false;
    const auto scope = m_host.changes().scope();
    QString staged;
    try {
        staged = stagePlugin();
    } catch (const std::exception &error) {
        m_host.changes().publish(m_pluginProblem, std::optional<QString>(describe(error)));
        return false;
    }
    if (m_host.desktop())
        m_host.desktop()->copyText(staged);
    m_host.changes().publish(m_pluginProblem, std::optional<QString>());
    return true;
}

QCoro::Task<bool> DeepSeekSupport::openTerminal()
{
    return openTerminal(m_host.lifetime());
}

QCoro::Task<bool> DeepSeekSupport::openTerminal(std::stop_token token)
{
    // The old host problem is cleared first, so an earlier failure does not stay on screen over
    // this attempt.
    m_host.publishProblem(std::nullopt);
    std::optional<QString> failure;
    try {
        const QString folder = co_await m_host.terminalProjectRoot(token);
        if (token.stop_requested())
            throw Cancelled();
        const HostCommand host = m_host.bundledHost(QStringLiteral("deepseek-cli"));
        // Always the first approved home, whatever home the desktop application uses.
        const QStringList arguments{host.script,
                                    QStringLiteral("terminal"),
                                    QStringLiteral("--home"),
                                    m_host.configuration().approvedDeepSeekHomes().constFirst(),
                                    QStringLiteral("--cwd"),
                                    folder,
                                    QStringLiteral("--state-dir"),
                                    m_host.data().directory()};
        co_await m_host.openTerminal(host.node, arguments, QStringLiteral("deepseek-shared"), std::nullopt,
                                     false, std::nullopt, folder, token);
    } catch (const Cancelled &) {
        co_return false;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // Even a failure that was caught is dropped once stopped, so nothing is published for a
    // request that was ended.
    if (token.stop_requested())
        co_return false;
    if (!failure)
        co_return true;
    m_host.publishProblem(failure);
    co_return false;
}

QString DeepSeekSupport::desktopHome(const std::optional<QString> &home,
                                     const DeepSeekPreparation &preparation, const QStringList &approved)
{
    // With approved [a, b] and prepared home b, no explicit home gives b, and gives a once b is no
    // longer approved. An explicit home is returned unchecked, so openDesktop's approval test is
    // what rejects an unapproved one.
    if (home)
        return *home;
    if (preparation.preparedDesktopHome && approved.contains(*preparation.preparedDesktopHome))
        return *preparation.preparedDesktopHome;
    return approved.value(0);
}

QCoro::Task<bool> DeepSeekSupport::openDesktop(std::optional<QString> home)
{
    return openDesktop(std::move(home), m_host.lifetime());
}

QCoro::Task<bool> DeepSeekSupport::openDesktop(std::optional<QString> home, std::stop_token token)
{
    const auto fail = [this](const QString &text) {
        m_host.publishProblem(text);
        return false;
    };
    m_host.publishProblem(std::nullopt);
    const auto desktop = DeepSeekDesktop::locate();
    if (!desktop)
        co_return fail(QStringLiteral("找不到 DeepSeek Harness 桌面应用。"));
    const QStringList approved = m_host.configuration().approvedDeepSeekHomes();
    const QString chosen = desktopHome(home, m_preparation, approved);
    if (!approved.contains(chosen))
        co_return fail(QStringLiteral("请先允许此 Harness 数据目录。"));
    // Like an activation of the running copy: no second instance.
    if (DeepSeekDesktop::isRunning())
        co_return true;
    const QMap<QString, QString> variables{{QStringLiteral("DSH_HOME"), chosen},
                                           {QStringLiteral("VELTRANO_STATE_DIR"), m_host.data().directory()}};
    std::optional<QString> failure;
    try {
        co_await Workspace::system().openApplicationWith(desktop->url(), variables, token);
    } catch (const Cancelled &) {
        co_return false;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // Once stopped, even a caught failure is not published.
    if (token.stop_requested())
        co_return false;
    if (failure)
        co_return fail(*failure);
    co_return true;
}

QCoro::Task<bool> DeepSeekSupport::beginDesktopGuidance()
{
    const std::stop_token token = m_host.lifetime();
    // The guidance is copied before any await, so later changes to m_preparation do not affect
    // this request.
    const auto guidance = m_preparation.desktopGuidance;
    if (!guidance || !isApprovedHome(guidance->home))
        co_return false;
    // The plug-in path must be staged and copied before the application is opened; a failure there
    // has already been published.
    if (!copyDesktopPluginPath())
        co_return false;
    const bool opened = co_await openDesktopForPlugin(guidance->home, token);
    co_return opened;
}

QCoro::Task<bool> DeepSeekSupport::reopenDesktop(QString home)
{
    return openDesktopForPlugin(std::move(home), m_host.lifetime());
}

QCoro::Task<bool> DeepSeekSupport::openDesktopForPlugin(QString home, std::stop_token token)
{
    const bool opened = co_await openDesktop(home, token);
    if (token.stop_requested())
        co_return false;
    // openDesktop has already set the host's problem; that text is mirrored into the plug-in
    // problem, with a general message when there is none.
    if (!opened) {
        const auto scope = m_host.changes().scope();
        m_host.changes().publish(m_pluginProblem, std::optional<QString>(m_host.problem().value_or(
                                                      QStringLiteral("无法打开 DeepSeek。"))));
    }
    co_return opened;
}

} // namespace veltrano
