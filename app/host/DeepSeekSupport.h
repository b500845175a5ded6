#pragma once

#include "DeepSeekPreparationRunner.h"
#include "HostCommand.h"
#include "HostLogging.h"
#include "platform/TaskHandle.h"
#include "shared/DeepSeekPreparation.h"
#include "shared/DeepSeekProfile.h"
#include "shared/HostConfiguration.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <list>
#include <optional>
#include <stop_token>

namespace veltrano {

class DesktopHostPipe;
class HostServiceAccess;

// DeepSeek support on the host side: the connection settings, the automatic preparation of the
// bridge plug-in in the approved homes (the one pass, its follow-up, the user's retry), the
// plug-in requests of the connection sheet, and opening the desktop application or a terminal.
// It reaches the service only through `host` and publishes through its change batch; the
// controller tells it about the service's start, stop, exit and status reads. Main thread only.
class DeepSeekSupport {
public:
    // `host` must outlive the part.
    explicit DeepSeekSupport(HostServiceAccess &host);
    ~DeepSeekSupport();
    DeepSeekSupport(const DeepSeekSupport &) = delete;
    DeepSeekSupport &operator=(const DeepSeekSupport &) = delete;

    // Observable state.
    const DeepSeekPreparation &preparation() const { return m_preparation; }
    bool retrying() const { return m_retrying; }
    const std::optional<QString> &retryProblem() const { return m_retryProblem; }
    bool pluginBusy() const { return m_pluginBusy; }
    const std::optional<QString> &pluginNotice() const { return m_pluginNotice; }
    const std::optional<QString> &pluginProblem() const { return m_pluginProblem; }
    // The preparation's passes and follow-up.
    const DeepSeekPreparationRunner &preparationRunner() const { return m_runner; }

    // What the controller tells: a service was launched; the installed agents were looked at
    // again; a stop was asked for (with or without a service); the service exited; the status
    // file was read.
    void serviceStarted();
    void installedAgentsRefreshed();
    void serviceStopping();
    void serviceExited();
    void statusRead();

    // Connection settings. Each publishes a failed save as `pluginProblem` and asks a running
    // service to reload its DeepSeek settings; none restarts the service.
    void setEnabled(bool enabled);
    void setHistory(bool include);
    void addHome(const QString &folder);
    // The last approved home is never removed.
    void removeHome(const QString &home);
    // None: the tool is looked up automatically again.
    void setBinary(const std::optional<QString> &executable);
    void clearPluginMessages();
    // After an instance of the DeepSeek desktop application quit.
    void refreshPreparation();
    // The user's retry, which also asks the running service to reload its DeepSeek settings.
    void retryPreparation();
    // The running service reports `home` (symbolic links resolved) as connected through the
    // desktop application.
    bool isDesktopConnected(const QString &home) const;
    // A copy of the DeepSeek desktop application is installed; looked up on every call.
    static bool hasDesktop();

    // Plug-in requests from the connection sheet. True when the profile of the approved `home`
    // now has the current plug-in; refused (false, no message) while another runs.
    QCoro::Task<bool> changePlugin(DeepSeekProfile profile, QString home);
    // Prepares the editor profile, then copies the command line an external ACP client runs.
    QCoro::Task<void> prepareACPCommand(QString home, bool mobileApprovals);
    // Every word single-quoted, joined by one space, no line feed.
    static QString acpCommandLine(const HostCommand &host, const QString &dsh, const QString &home,
                                  const QString &stateDirectory, bool mobileApprovals);
    // Stages the plug-in archive and copies its path; false (no message) while DeepSeek cannot
    // be prepared.
    bool copyDesktopPluginPath();
    // The shared DeepSeek terminal session on the first approved home.
    QCoro::Task<bool> openTerminal();
    // Opens the DeepSeek desktop application on an approved home (none: the prepared desktop home
    // while approved, else the first), with exactly DSH_HOME and VELTRANO_STATE_DIR added to its
    // environment; a running instance is not started again. A failure sets the host's problem.
    QCoro::Task<bool> openDesktop(std::optional<QString> home);
    // Copies the plug-in path and opens the desktop application on the published guidance's home.
    QCoro::Task<bool> beginDesktopGuidance();
    // Opens the desktop application again on the guided home; a failure is also published as the
    // plug-in problem, which the connection sheet shows (the host's problem is not shown there).
    QCoro::Task<bool> reopenDesktop(QString home);
    static QString desktopHome(const std::optional<QString> &home, const DeepSeekPreparation &preparation,
                               const QStringList &approved);

private:
    struct Pass;

    // Settings.
    bool canPrepare() const;
    void saveConfiguration(const HostConfiguration &next);
    std::optional<QString> trySaveConfiguration(const HostConfiguration &next);
    void finishSetting(const std::optional<QString> &saveProblem);
    // Asks a running service to reload, then schedules a pass showing its progress.
    void reloadAndPrepare();
    void reloadHostIfReady();
    QCoro::Task<void> sendReload(DesktopHostPipe *pipe, std::stop_token token);

    // Preparation.
    void schedulePreparation(bool showProgress);
    void cancelPreparation();
    QCoro::Task<bool> prepare(std::stop_token token);
    QCoro::Task<bool> walkHomes(Pass &pass, std::stop_token token);
    // False when the pass must stop.
    QCoro::Task<bool> prepareRunningDesktop(Pass &pass, QString home, std::stop_token token);
    void publishPass(Pass &pass);
    void preparationEnded(bool again);
    void setPreparing(bool preparing);
    bool passMayGoOn(const std::stop_token &token) const;
    QString stagePlugin() const;
    QCoro::Task<bool> isProfileActive(DeepSeekProfile profile, std::stop_token token);
    QCoro::Task<void> sendRetry(DesktopHostPipe *pipe, std::stop_token token);

    // Plug-in requests and opening.
    bool isApprovedHome(const QString &home) const;
    QCoro::Task<bool> changePlugin(DeepSeekProfile profile, QString home, std::stop_token token);
    QCoro::Task<bool> changePluginSteps(DeepSeekProfile profile, QString home, std::stop_token token);
    void copyACPCommand(const QString &home, bool mobileApprovals);
    QCoro::Task<bool> openTerminal(std::stop_token token);
    QCoro::Task<bool> openDesktop(std::optional<QString> home, std::stop_token token);
    QCoro::Task<bool> openDesktopForPlugin(QString home, std::stop_token token);

    HostServiceAccess &m_host;

    // Observable state.
    DeepSeekPreparation m_preparation;
    bool m_retrying = false;
    std::optional<QString> m_retryProblem;
    bool m_pluginBusy = false;
    std::optional<QString> m_pluginNotice;
    std::optional<QString> m_pluginProblem;

    // Private state.
    bool m_hostReloadPending = false;
    bool m_preparationRequested = false;
    std::list<TaskHandle> m_reloads;
    DeepSeekPreparationRunner m_runner;
    TaskHandle m_retry{hostLog(), "DeepSeek retry"};
};

} // namespace veltrano
