#pragma once

#include "AgentInstallationCache.h"
#include "AgentInstallations.h"
#include "AgentStartup.h"
#include "ClaudeSetup.h"
#include "ClaudeSupport.h"
#include "CodexHandoff.h"
#include "CodexTerminalLogin.h"
#include "Connection.h"
#include "DeepSeekSupport.h"
#include "HostCommand.h"
#include "HostLogging.h"
#include "HostServiceAccess.h"
#include "ServiceSupervisor.h"
#include "StatusMonitor.h"
#include "app/shell/types/AutomaticAgent.h"
#include "app/shell/types/CodexDesktopHandoff.h"
#include "app/updates/core/MacUpdateController.h"
#include "app/window/types/MacProject.h"
#include "app/window/types/ProjectCommand.h"
#include "platform/Bundle.h"
#include "platform/ChangeBatch.h"
#include "platform/Clock.h"
#include "platform/LoginAgentService.h"
#include "platform/TaskHandle.h"
#include "shared/Agent.h"
#include "shared/AppData.h"
#include "shared/CodexDesktopInstallation.h"
#include "shared/CodexLoginState.h"
#include "shared/DeepSeekPreparation.h"
#include "shared/HostConfiguration.h"
#include "shared/HostStatus.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>

namespace veltrano {

class AgentToolSearch;
class ApplicationRegistry;
class DesktopServices;
class UserDefaults;
namespace test {
struct HostControllerParts;
}

// The one controller of the host service side: runs the host service under Node.js, follows its
// status file, restarts it after crashes, binds it to the signed-in account and publishes the
// whole picture through changed(), once per public operation or event. The agents' support lives
// in parts that reach the service only through HostServiceAccess; what follows from their state
// (starting the service, preparing the agents at start-up) is decided by one reconcile pass per
// event-loop turn. Main thread only.
class HostController final : public QObject, private HostServiceAccess, private AgentStartup::Agents {
    Q_OBJECT

public:
    // What happens once the child has exited after a requested stop.
    using StopAction = ServiceSupervisor::StopAction;

    // The published setup and sign-in progress, under the names the controller's readers use.
    using ClaudeSetup = veltrano::ClaudeSetup;
    using CodexTerminalLogin = veltrano::CodexTerminalLogin;

    // `defaults`, `clock` and `desktop` must outlive the controller; without `desktop` nothing is
    // ever opened.
    HostController(AppData data, Bundle bundle, UserDefaults &defaults, Clock &clock,
                   DesktopServices *desktop = nullptr, QObject *parent = nullptr);
    ~HostController() override;

    HostController(const HostController &) = delete;
    HostController &operator=(const HostController &) = delete;

    // Observable state.
    const HostConfiguration &configuration() const override { return m_configuration; }
    const std::optional<HostStatus> &status() const override { return m_status; }
    bool hasService() const override { return m_supervisor.hasService(); }
    bool isStopping() const override { return m_supervisor.isStopping(); }
    bool isRestarting() const override { return m_supervisor.isRestarting() || m_serviceWanted; }
    bool isPaused() const override { return m_isPaused; }
    const std::optional<CodexLoginState::State> &codexLoginState() const { return m_codex.loginState(); }
    bool codexLoginApprovalNeeded() const { return m_codex.loginApprovalNeeded(); }
    const std::optional<QString> &codexLoginProblem() const { return m_codex.loginProblem(); }
    bool codexLoginBusy() const { return m_codex.loginBusy(); }
    const CodexTerminalLogin &codexTerminalLogin() const { return m_codexTerminalLogin; }
    const CodexDesktopHandoff &codexDesktopHandoff() const { return m_codex.desktopHandoff(); }
    bool canRestartCodexDesktop() const { return m_codex.canRestartDesktop(); }
    bool agentStartupOpened() const { return m_startup.isOpened(); }
    bool agentStartupChecking() const { return m_startup.isChecking(); }
    const ClaudeSetup &claudeSetup() const { return m_claude.claudeSetup(); }
    bool claudeLoginNeeded() const { return m_claude.claudeLoginNeeded(); }
    const DeepSeekPreparation &deepSeekPreparation() const { return m_deepSeek.preparation(); }
    bool deepSeekRetrying() const { return m_deepSeek.retrying(); }
    const std::optional<QString> &deepSeekRetryProblem() const { return m_deepSeek.retryProblem(); }
    bool deepseekPluginBusy() const { return m_deepSeek.pluginBusy(); }
    const std::optional<QString> &deepseekPluginNotice() const { return m_deepSeek.pluginNotice(); }
    const std::optional<QString> &deepseekPluginProblem() const { return m_deepSeek.pluginProblem(); }
    const std::optional<QString> &problem() const override { return m_problem; }
    const std::optional<QString> &notice() const { return m_notice; }
    MacUpdateController &updater() const { return *m_updater; }

    // Derived state.
    Connection connection() const;
    static Connection connection(bool isStopping, bool hasService, const std::optional<HostStatus> &status);
    bool canStart() const override;
    bool isAccountConnected() const override;
    bool hasLog() const;
    std::optional<AgentStatus> agentStatus(const QString &id) const override;

    // Service lifecycle.
    void start();
    void stop();
    void pauseConnection();
    void resumeConnection();
    // True: the application must wait for the termination reply before it ends.
    bool quitWhenStopped();
    void openLog();
    // Called once a termination that quitWhenStopped() postponed may go ahead.
    void setTerminationReply(std::function<void()> reply);

    // Child environment and executable lookup.
    bool agentIsInstalled(Agent agent) const;
    // The installation checks of the agent catalogue in one record, looked up at most once per
    // status pass or published change, and at once when the search path, home, application
    // folders or configured tool paths differ; between those a read looks at no file.
    const AgentInstallations &installations() const;
    // The next installations() looks again: the user may have installed or removed something.
    void forgetInstallations() override;
    // The 13 tool directories appended to every child's search path.
    static QStringList toolDirectories(const QString &home);
    // `base` with the tool directories appended to PATH and CLAUDE_CONFIG_DIR standardized.
    static QProcessEnvironment launchEnvironment(const QProcessEnvironment &base, const QString &home);
    // The first existing, non-directory, executable candidate for `name`: the name itself when
    // it holds "/" (a leading "~" expanded), else each directory of `searchPath`.
    static std::optional<QString> executableURL(const QString &name, const QString &searchPath,
                                                const QString &home);
    // A tool path the user configured for `agent`, looked up as executableURL() does and stored
    // absolute; none when blank. Throws AppError when no executable is found there.
    static std::optional<QString> binaryOverride(const std::optional<QString> &text, Agent agent,
                                                 const QString &searchPath, const QString &home);
    // The named host script of `bundle` and the Node.js to run it; throws AppError.
    static HostCommand bundledHost(const Bundle &bundle, const QString &scriptName,
                                   const QProcessEnvironment &environment, const QString &home);

    // Configuration editing and account binding.
    bool apply(const HostConfiguration &draft);
    // False with `problem` set when the configuration could not be saved.
    bool setCodexHistory(bool include);
    DeviceIdentity accountDeviceIdentity();
    void setAccountAccess(const std::optional<QString> &accountID);
    void activateAccountDevice(const QString &accountID, const QString &hostID, const QString &hostToken);
    // False with `problem` set when the configuration could not be saved (the service then keeps
    // running as it was).
    bool clearAccountDevice();

    // Codex login agent and desktop hand-off.
    // Takes this login session's recorded outcome and whether the agent awaits the user's approval.
    void refreshCodexLoginSetup() { m_codex.refreshLoginSetup(); }
    void enableCodexHandoff() override { m_codex.enable(); }
    void disableCodexHandoff() { m_codex.disable(); }
    void openCodexLoginSettings() { m_codex.openLoginSettings(); }
    // The user, or the agent's last pass with the hand-off off, switched it off: start-up leaves it off.
    bool codexHandoffOptedOut() const override { return m_codex.optedOut(); }
    bool codexDesktopIsInstalled() const { return m_codex.desktopIsInstalled(); }
    void restartCodexDesktop() { m_codex.restartDesktop(); }
    void recheckCodex() { m_codex.recheck(); }
    // Substitutes the agent's registration; before first use (tests).
    void setCodexLoginService(std::unique_ptr<LoginAgentService> service)
    {
        m_codex.setLoginService(std::move(service));
    }
    // Substitutes the platform the Codex desktop application is seen through (tests).
    void setCodexDesktopServices(CodexDesktopServices services)
    {
        m_codex.setDesktopServices(std::move(services));
    }

    // DeepSeek connection settings, preparation, plug-in requests and opening; DeepSeekSupport
    // tells what each does.
    void setDeepSeekEnabled(bool enabled) { m_deepSeek.setEnabled(enabled); }
    void setDeepSeekHistory(bool include) { m_deepSeek.setHistory(include); }
    void addDeepSeekHome(const QString &folder) { m_deepSeek.addHome(folder); }
    void removeDeepSeekHome(const QString &home) { m_deepSeek.removeHome(home); }
    void setDeepSeekBinary(const std::optional<QString> &executable) { m_deepSeek.setBinary(executable); }
    void clearDeepSeekPluginMessages() { m_deepSeek.clearPluginMessages(); }
    void refreshDeepSeekPreparation() { m_deepSeek.refreshPreparation(); }
    bool isDeepSeekDesktopConnected(const QString &home) const { return m_deepSeek.isDesktopConnected(home); }
    bool hasDeepSeekDesktop() const { return DeepSeekSupport::hasDesktop(); }
    void retryDeepSeekPreparation() { m_deepSeek.retryPreparation(); }
    QCoro::Task<bool> changeDeepSeekPlugin(DeepSeekProfile profile, QString home)
    {
        return m_deepSeek.changePlugin(profile, std::move(home));
    }
    QCoro::Task<void> prepareDeepSeekACPCommand(QString home, bool mobileApprovals)
    {
        return m_deepSeek.prepareACPCommand(std::move(home), mobileApprovals);
    }
    static QString deepSeekACPCommandLine(const HostCommand &host, const QString &dsh, const QString &home,
                                          const QString &stateDirectory, bool mobileApprovals)
    {
        return DeepSeekSupport::acpCommandLine(host, dsh, home, stateDirectory, mobileApprovals);
    }
    bool copyDeepSeekDesktopPluginPath() { return m_deepSeek.copyDesktopPluginPath(); }
    QCoro::Task<bool> openDeepSeekTerminal() { return m_deepSeek.openTerminal(); }
    QCoro::Task<bool> openDeepSeekDesktop(std::optional<QString> home)
    {
        return m_deepSeek.openDesktop(std::move(home));
    }
    QCoro::Task<bool> beginDeepSeekDesktopGuidance() { return m_deepSeek.beginDesktopGuidance(); }
    QCoro::Task<bool> reopenDeepSeekDesktop(QString home)
    {
        return m_deepSeek.reopenDesktop(std::move(home));
    }
    static QString deepSeekDesktopHome(const std::optional<QString> &home,
                                       const DeepSeekPreparation &preparation, const QStringList &approved)
    {
        return DeepSeekSupport::desktopHome(home, preparation, approved);
    }

    // Agent start-up: once per process when the main window was seen (or the service runs) the
    // installed agents are prepared and watched until they settle; activation and wake re-detect
    // them, at most every kAgentRefreshThrottle.
    static constexpr Duration kAgentStartupLimit = AgentStartup::kLimit;
    static constexpr Duration kAgentStartupPoll = AgentStartup::kPoll;
    static constexpr Duration kAgentRefreshThrottle = AgentStartup::kRefreshThrottle;
    void beginAgentStartup() { m_startup.open(); }
    void refreshAfterActivationOrWake() { m_startup.refreshAfterActivationOrWake(); }
    void refreshInstalledAgents() { m_startup.refreshInstalledAgents(); }

    // Optional agents: asks the running service (started when needed) to look at one again.
    bool isChecking(AutomaticAgent agent) const { return m_optionalChecks.contains(agent); }
    void checkOptionalAgent(AutomaticAgent agent);

    // Claude Code support and agent sign-in in a terminal.
    bool canOpenClaude() const { return m_claude.canOpenClaude(); }
    bool isUpdatingClaudePlugin() const { return m_claude.isUpdatingClaudePlugin(); }
    bool claudeDesktopIsInstalled() const { return m_claude.claudeDesktopIsInstalled(); }
    void upgradeClaudePluginOnStartup() { m_claude.upgradeClaudePluginOnStartup(); }
    void recheckClaude() override { m_claude.recheckClaude(); }
    void setupClaude() { m_claude.setupClaude(); }
    // Opened: a terminal was asked to run Claude Code. A failure sets `problem`; a service that
    // restarted meanwhile answers notYet.
    QCoro::Task<OpenOutcome> openClaude() { return m_claude.openClaude(); }
    void signIn(Agent agent);
    // Runs one project request through the host service's project command; throws its errors. The
    // child ends when `token` stops or the controller goes.
    QCoro::Task<QList<MacProject>> projects(ProjectCommand command, std::stop_token token = {});

Q_SIGNALS:
    void changed();

private:
    // Tests reach the parts through it; the application never does.
    friend struct test::HostControllerParts;

    // What the parts may use of us.
    HostServiceAccess &access() { return *this; }
    ChangeBatch &changes() override { return m_changes; }
    Clock &clock() const override { return m_clock; }
    const AppData &data() const override { return m_data; }
    const Bundle &bundle() const override { return m_bundle; }
    UserDefaults &defaults() const override { return m_defaults; }
    DesktopServices *desktop() const override { return m_desktop; }
    std::stop_token lifetime() const override { return m_lifetime.source.get_token(); }
    qint64 servicePid() const override { return m_supervisor.pid(); }
    DesktopHostPipe *pipe() const override { return m_supervisor.pipe(); }
    void publishProblem(std::optional<QString> problem) override;
    void publishNotice(std::optional<QString> notice) override;
    void startService() override { start(); }

    // One pass per event-loop turn over what follows from the state: a start the service is owed
    // (a restart, the back-off's), the agents' start-up.
    void reconcileSoon() override;
    void reconcile();
    bool m_reconcileQueued = false; // a pass is queued or running: it covers a new request
    bool m_serviceWanted = false;   // the service is owed a start: cleared by a stop or a quit
    void wantService();

    // Service lifecycle.
    void stop(StopAction action);
    void launch(const HostCommand &host, const HostConfiguration &valid, QProcessEnvironment environment);
    void serviceExited(ServiceSupervisor::Exit exit);
    void launchFailed(const QString &problem, std::optional<StopAction> stop);
    void allowTermination();

    // Status monitor.
    void monitorPass();
    void readStatus() override;

    // Child environment.
    QProcessEnvironment launchEnvironment() const override;
    HostCommand bundledHost(const QString &scriptName) const override;
    std::optional<QString> agentExecutable(Agent agent) const override;
    std::optional<QString> agentExecutable(Agent agent, AgentToolSearch &search) const override;
    // A search over this process's search path and home, desktop applications through `registry`.
    AgentToolSearch toolSearch(const ApplicationRegistry &registry) const override;
    AgentInstallations lookUpInstallations() const;

    // Configuration.
    std::optional<QString> binaryOverride(const std::optional<QString> &text, Agent agent) const override;
    void saveConfiguration(const HostConfiguration &next, bool restart) override;

    // Agent checks and preparations, run again whenever what they depend on changes; each does
    // nothing while nothing of its own is due.
    void prepareClaudeAutomatically() override { m_claude.prepareClaudeAutomatically(); }
    void refreshCodexDesktopConnection() override { m_codex.refreshDesktopConnection(); }

    // Agent sign-in in a terminal.
    QCoro::Task<void> openTerminal(QString executable, QStringList arguments, QString name,
                                   std::optional<QString> codexHome, bool claude,
                                   std::optional<QString> completion, std::optional<QString> project,
                                   std::stop_token token) override;
    QCoro::Task<QString> terminalProjectRoot(std::stop_token token) override;
    QCoro::Task<void> signingIn(Agent agent, std::stop_token token);
    QCoro::Task<void> openAgentLoginTerminal(Agent agent, std::stop_token token);

    ChangeBatch m_changes;

    // Observable state.
    HostConfiguration m_configuration;
    std::optional<HostStatus> m_status;
    bool m_isPaused = false;
    CodexTerminalLogin m_codexTerminalLogin;
    std::optional<QString> m_problem;
    std::optional<QString> m_notice;
    std::optional<QString> m_authorizedAccountID;

    // Private state.
    mutable AgentInstallationCache m_installations;
    std::unique_ptr<MacUpdateController> m_updater;
    AppData m_data;
    Bundle m_bundle;
    UserDefaults &m_defaults;
    Clock &m_clock;
    DesktopServices *m_desktop;
    std::function<void()> m_terminationReply;
    ServiceSupervisor m_supervisor;
    StatusMonitor m_statusMonitor;

    // Codex login agent and desktop hand-off.
    CodexHandoff m_codex{access()}; // its tasks end before the supervisor's pipe goes

    // DeepSeek support; its tasks end before the supervisor's pipe goes.
    DeepSeekSupport m_deepSeek{access()};

    // Agent start-up, and what it asks of the agents' parts.
    bool areSettling() const override;
    bool isUpdateRequired() const override;
    void refreshCodexDesktopWhenDue() override;
    bool codexHandoffSwitchedOn() const override { return m_codex.switchedOnInThisRun(); }
    void refreshDeepSeek() override;
    AgentStartup m_startup{access(), *this};

    // Optional agent checks.
    QCoro::Task<void> sendOptionalCheck(AutomaticAgent agent, DesktopHostPipe *pipe, std::stop_token token);
    QSet<AutomaticAgent> m_optionalChecks;
    std::list<TaskHandle> m_optionalCheckTasks;

    // Claude Code support and agent sign-in in a terminal. Declared last: the tasks end first.
    struct Lifetime {
        std::stop_source source;
        ~Lifetime() { source.request_stop(); }
    };
    ClaudeSupport m_claude{access()};
    TaskHandle m_codexTerminalLoginTask{hostLog(), "agent sign-in"};
    Lifetime m_lifetime; // openClaude() and projects(), which their callers hold
};

} // namespace veltrano
