#pragma once

#include "AgentInstallationCache.h"
#include "AgentInstallations.h"
#include "ClaudeSetup.h"
#include "ClaudeSupport.h"
#include "CodexLoginSupport.h"
#include "CodexTerminalLogin.h"
#include "Connection.h"
#include "DeepSeekPreparationRunner.h"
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
class HostController final : public QObject, private HostServiceAccess {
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
    // A stop under way, or a service that exited, is followed by a start.
    bool isRestarting() const { return m_supervisor.isRestarting() || m_serviceWanted; }
    bool isPaused() const override { return m_isPaused; }
    const std::optional<CodexLoginState::State> &codexLoginState() const { return m_codexLoginState; }
    bool codexLoginApprovalNeeded() const { return m_codexLoginApprovalNeeded; }
    const std::optional<QString> &codexLoginProblem() const { return m_codexLoginProblem; }
    bool codexLoginBusy() const { return m_codexLoginBusy; }
    // The agent is being launched or runs (busy only once it has started): switches are refused.
    bool codexLoginRunning() const;
    const CodexTerminalLogin &codexTerminalLogin() const { return m_codexTerminalLogin; }
    const CodexDesktopHandoff &codexDesktopHandoff() const { return m_codexDesktopHandoff; }
    bool canRestartCodexDesktop() const { return m_canRestartCodexDesktop; }
    bool agentStartupOpened() const { return m_agentStartupOpened; }
    bool agentStartupChecking() const { return m_agentStartupChecking; }
    const ClaudeSetup &claudeSetup() const { return m_claude.claudeSetup(); }
    bool claudeLoginNeeded() const { return m_claude.claudeLoginNeeded(); }
    const DeepSeekPreparation &deepSeekPreparation() const { return m_deepSeekPreparation; }
    bool deepSeekRetrying() const { return m_deepSeekRetrying; }
    const std::optional<QString> &deepSeekRetryProblem() const { return m_deepSeekRetryProblem; }
    bool deepseekPluginBusy() const { return m_deepseekPluginBusy; }
    const std::optional<QString> &deepseekPluginNotice() const { return m_deepseekPluginNotice; }
    const std::optional<QString> &deepseekPluginProblem() const { return m_deepseekPluginProblem; }
    const std::optional<QString> &problem() const override { return m_problem; }
    const std::optional<QString> &notice() const { return m_notice; }
    MacUpdateController &updater() const { return *m_updater; }
    // The parts, for what they tell about themselves.
    const ServiceSupervisor &supervisor() const { return m_supervisor; }
    const StatusMonitor &statusMonitor() const { return m_statusMonitor; }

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
    void refreshCodexLoginSetup();
    void enableCodexHandoff();
    void disableCodexHandoff();
    void openCodexLoginSettings();
    // The user, or the agent's last pass with the hand-off off, switched it off: start-up leaves it off.
    bool codexHandoffOptedOut() const;
    bool codexDesktopIsInstalled() const;
    void restartCodexDesktop();
    bool isRestartingCodexDesktop() const { return m_codexLogin.isRestarting(); }
    void recheckCodex();
    // Substitutes the agent's registration; before first use (tests).
    void setCodexLoginService(std::unique_ptr<LoginAgentService> service);
    // Substitutes the platform the Codex desktop application is seen through (tests).
    void setCodexDesktopServices(CodexDesktopServices services);

    // DeepSeek connection settings. Each publishes a failed save as `deepseekPluginProblem` and
    // asks a running service to reload its DeepSeek settings; none restarts the service.
    void setDeepSeekEnabled(bool enabled);
    void setDeepSeekHistory(bool include);
    void addDeepSeekHome(const QString &folder);
    // The last approved home is never removed.
    void removeDeepSeekHome(const QString &home);
    // None: the tool is looked up automatically again.
    void setDeepSeekBinary(const std::optional<QString> &executable);
    void clearDeepSeekPluginMessages();
    // After an instance of the DeepSeek desktop application quit.
    void refreshDeepSeekPreparation();
    // The running service reports `home` (symbolic links resolved) as connected through the
    // desktop application.
    bool isDeepSeekDesktopConnected(const QString &home) const;
    // A copy of the DeepSeek desktop application is installed; looked up on every call.
    bool hasDeepSeekDesktop() const;

    // DeepSeek preparation: the user's retry, which also asks the running service to reload its
    // DeepSeek settings; the runner tells about the passes.
    void retryDeepSeekPreparation();
    const DeepSeekPreparationRunner &deepSeekPreparationRunner() const { return m_deepSeekPreparationRunner; }

    // DeepSeek plug-in requests from the connection sheet. True when the profile of the approved
    // `home` now has the current plug-in; refused (false, no message) while another runs.
    QCoro::Task<bool> changeDeepSeekPlugin(DeepSeekProfile profile, QString home);
    // Prepares the editor profile, then copies the command line an external ACP client runs.
    QCoro::Task<void> prepareDeepSeekACPCommand(QString home, bool mobileApprovals);
    // Every word single-quoted, joined by one space, no line feed.
    static QString deepSeekACPCommandLine(const HostCommand &host, const QString &dsh, const QString &home,
                                          const QString &stateDirectory, bool mobileApprovals);
    // Stages the plug-in archive and copies its path; false (no message) while DeepSeek cannot
    // be prepared.
    bool copyDeepSeekDesktopPluginPath();
    // The shared DeepSeek terminal session on the first approved home.
    QCoro::Task<bool> openDeepSeekTerminal();
    // Opens the DeepSeek desktop application on an approved home (none: the prepared desktop home
    // while approved, else the first), with exactly DSH_HOME and VELTRANO_STATE_DIR added to its
    // environment; a running instance is not started again. A failure sets `problem`.
    QCoro::Task<bool> openDeepSeekDesktop(std::optional<QString> home);
    // Copies the plug-in path and opens the desktop application on the published guidance's home.
    QCoro::Task<bool> beginDeepSeekDesktopGuidance();
    // Opens the desktop application again on the guided home; a failure is also published as the
    // plug-in problem, which the connection sheet shows (`problem` is not shown there).
    QCoro::Task<bool> reopenDeepSeekDesktop(QString home);
    static QString deepSeekDesktopHome(const std::optional<QString> &home,
                                       const DeepSeekPreparation &preparation, const QStringList &approved);

    // Agent start-up: once per process when the main window was seen (or the service runs) the
    // installed agents are prepared and watched until they settle; activation and wake re-detect
    // them, at most every kAgentRefreshThrottle.
    static constexpr Duration kAgentStartupLimit = std::chrono::seconds(30);
    static constexpr Duration kAgentStartupPoll = std::chrono::milliseconds(500);
    static constexpr Duration kAgentRefreshThrottle = std::chrono::seconds(5);
    void beginAgentStartup();
    void refreshAfterActivationOrWake();
    void refreshInstalledAgents();

    // Optional agents: asks the running service (started when needed) to look at one again.
    bool isChecking(AutomaticAgent agent) const { return m_optionalChecks.contains(agent); }
    void checkOptionalAgent(AutomaticAgent agent);

    // Claude Code support and agent sign-in in a terminal.
    bool canOpenClaude() const { return m_claude.canOpenClaude(); }
    bool isUpdatingClaudePlugin() const { return m_claude.isUpdatingClaudePlugin(); }
    bool claudeDesktopIsInstalled() const { return m_claude.claudeDesktopIsInstalled(); }
    const std::optional<Clock::Instant> &claudeLocallyReadyUntil() const
    {
        return m_claude.claudeLocallyReadyUntil();
    }
    bool hasClaudeSetupTask() const { return m_claude.hasClaudeSetupTask(); }
    void upgradeClaudePluginOnStartup() { m_claude.upgradeClaudePluginOnStartup(); }
    void recheckClaude() { m_claude.recheckClaude(); }
    void setupClaude() { m_claude.setupClaude(); }
    // True when a terminal was asked to run Claude Code; a failure sets `problem`.
    QCoro::Task<bool> openClaude() { return m_claude.openClaude(); }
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
    bool m_reconcileQueued = false;
    bool m_serviceWanted = false; // the service is owed a start: cleared by a stop or a quit
    void wantService();

    // Service lifecycle.
    void stop(StopAction action);
    void launch(const HostCommand &host, const HostConfiguration &valid, QProcessEnvironment environment);
    void serviceExited(ServiceSupervisor::Exit exit);
    void launchFailed(const QString &problem);
    void allowTermination();

    // Status monitor.
    void monitorPass();
    void readStatus() override;

    // Child environment.
    QProcessEnvironment launchEnvironment() const override;
    HostCommand bundledHost(const QString &scriptName) const override;
    std::optional<QString> executableURL(const QString &name) const override;
    std::optional<QString> agentExecutable(Agent agent) const override;
    std::optional<QString> agentExecutable(Agent agent, AgentToolSearch &search) const override;
    // A search over this process's search path and home, desktop applications through `registry`.
    AgentToolSearch toolSearch(const ApplicationRegistry &registry) const override;
    AgentInstallations lookUpInstallations() const;

    // Configuration.
    std::optional<QString> binaryOverride(const std::optional<QString> &text, Agent agent) const;
    void saveConfiguration(const HostConfiguration &next, bool restart) override;

    // Agent checks and preparations, run again whenever what they depend on changes; each does
    // nothing while nothing of its own is due.
    void readCodexLoginState();
    void reloadCodexHostIfReady();
    void refreshCodexDesktopConnection();
    bool canPrepareDeepSeek() const;
    void scheduleDeepSeekPreparation(bool showProgress);
    void prepareAgentStartupIfReady();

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
    std::optional<CodexLoginState::State> m_codexLoginState;
    bool m_codexLoginApprovalNeeded = false;
    std::optional<QString> m_codexLoginProblem;
    bool m_codexLoginBusy = false;
    CodexTerminalLogin m_codexTerminalLogin;
    CodexDesktopHandoff m_codexDesktopHandoff;
    bool m_canRestartCodexDesktop = false;
    bool m_agentStartupOpened = false;
    bool m_agentStartupChecking = true;
    DeepSeekPreparation m_deepSeekPreparation;
    bool m_deepSeekRetrying = false;
    std::optional<QString> m_deepSeekRetryProblem;
    bool m_deepseekPluginBusy = false;
    std::optional<QString> m_deepseekPluginNotice;
    std::optional<QString> m_deepseekPluginProblem;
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
    Clock::Instant m_nextCodexDesktopCheck;

    // Codex login agent and desktop hand-off.
    bool usesCodexLoginHelper() const;
    // Saves without a restart and asks a running service to reload Codex; throws the save error.
    void applyCodexOptions(const HostConfiguration &next);
    void runCodexLoginHelper(bool disabling);
    void codexLoginHelperEnded(const CodexLoginSupport::RunEnd &end, bool disabling);
    QCoro::Task<void> unregisterCodexLoginHelper(std::stop_token token);
    QCoro::Task<void> registerCodexLoginHelper(std::stop_token token);
    QCoro::Task<void> cleanUpCodexLoginHelper(std::stop_token token);
    QCoro::Task<void> readCodexLoginApproval(std::stop_token token);
    // Runs `step` as the one task of the agent's registration; its failure becomes the problem.
    void startCodexServiceTask(QCoro::Task<void> (HostController::*step)(std::stop_token));
    QCoro::Task<void> runCodexServiceStep(QCoro::Task<void> (HostController::*step)(std::stop_token),
                                          std::stop_token token);
    // Applies the switch kept while a registration task ran, once neither it nor the agent runs.
    void applyPendingCodexSwitch();
    LoginAgentService &codexLoginService();
    std::optional<CodexDesktopInstallation> locateCodexDesktop() const;
    std::optional<QString> preparedCodexDesktopEndpoint() const;
    std::optional<QString> codexConnectPath() const;
    void updateCodexDesktopHandoff(CodexDesktopHandoff handoff, bool canRestart);
    void codexDesktopRestartEnded(std::exception_ptr failure);
    std::unique_ptr<LoginAgentService> m_codexLoginService;
    std::optional<CodexDesktopServices> m_codexDesktopServices;
    CodexLoginSupport m_codexLogin{m_clock}; // its tasks end before what they use
    bool m_codexReloadPending = false;
    std::optional<QString> m_codexDesktopRestartError;
    bool m_codexDesktopCanReopen = false;
    TaskHandle m_codexServiceTask{hostLog(), "codex login service"};
    std::optional<bool> m_codexSwitchPending; // the newest switch (on: true) asked for during that task
    TaskHandle m_codexApprovalTask{hostLog(), "codex login approval"};

    // DeepSeek connection settings.
    void saveDeepSeekConfiguration(const HostConfiguration &next);
    std::optional<QString> trySaveDeepSeekConfiguration(const HostConfiguration &next);
    void finishDeepSeekSetting(const std::optional<QString> &saveProblem);
    void reloadDeepSeekHostIfReady();
    QCoro::Task<void> sendDeepSeekReload(DesktopHostPipe *pipe, std::stop_token token);
    bool m_deepSeekHostReloadPending = false;
    std::list<TaskHandle> m_deepSeekReloads; // after the supervisor: cancelled before its pipe goes

    // DeepSeek preparation.
    struct DeepSeekPass;
    QCoro::Task<bool> prepareDeepSeek(std::stop_token token);
    QCoro::Task<bool> walkDeepSeekHomes(DeepSeekPass &pass, std::stop_token token);
    // False when the pass must stop.
    QCoro::Task<bool> prepareRunningDeepSeekDesktop(DeepSeekPass &pass, QString home, std::stop_token token);
    void publishDeepSeekPass(DeepSeekPass &pass);
    void deepSeekPreparationEnded(bool again);
    void setDeepSeekPreparing(bool preparing);
    bool deepSeekPassMayGoOn(const std::stop_token &token) const;
    QString stageDeepSeekPlugin() const;
    QCoro::Task<bool> isDeepSeekProfileActive(DeepSeekProfile profile, std::stop_token token);
    QCoro::Task<void> sendDeepSeekRetry(DesktopHostPipe *pipe, std::stop_token token);
    void cancelDeepSeekPreparation();
    bool m_deepSeekPreparationRequested = false;
    DeepSeekPreparationRunner m_deepSeekPreparationRunner{m_clock};
    TaskHandle m_deepSeekRetry{hostLog(), "DeepSeek retry"};
    QCoro::Task<bool> changeDeepSeekPlugin(DeepSeekProfile profile, QString home, std::stop_token token);
    QCoro::Task<bool> changeDeepSeekPluginSteps(DeepSeekProfile profile, QString home, std::stop_token token);
    void copyDeepSeekACPCommand(const QString &home, bool mobileApprovals);
    QCoro::Task<bool> openDeepSeekTerminal(std::stop_token token);
    bool isApprovedDeepSeekHome(const QString &home) const;
    QCoro::Task<bool> openDeepSeekDesktop(std::optional<QString> home, std::stop_token token);
    QCoro::Task<bool> openDeepSeekDesktopForPlugin(QString home, std::stop_token token);

    // Agent start-up.
    QCoro::Task<void> checkAgentStartup(std::stop_token token);
    bool agentStartupWatchEnds(bool agentPresent, Clock::Instant deadline);
    bool anyAgentPresent() const;
    bool codexIsPresent() const;
    bool m_agentStartupStarted = false;
    std::optional<Clock::Instant> m_nextAgentRefresh; // none: due
    TaskHandle m_agentStartupWatch{hostLog(), "agent start-up watch"};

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
