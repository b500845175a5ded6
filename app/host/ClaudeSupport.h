#pragma once

#include "ClaudeCheckSchedule.h"
#include "ClaudeCommandRunner.h"
#include "ClaudeSetup.h"
#include "HostLogging.h"
#include "HostServiceAccess.h"
#include "OpenOutcome.h"
#include "StatusMonitor.h"
#include "platform/Clock.h"
#include "platform/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace veltrano {

// Claude Code support beside the host service: the automatic check and its back-off, the plug-in
// upgrade at start-up, the interactive setup with its sign-in in a terminal, and opening Claude
// Code in a terminal. Publishes through the host's change batch. Main thread only.
class ClaudeSupport {
public:
    // `host` must outlive us.
    explicit ClaudeSupport(HostServiceAccess &host);
    ~ClaudeSupport();
    ClaudeSupport(const ClaudeSupport &) = delete;
    ClaudeSupport &operator=(const ClaudeSupport &) = delete;

    // Observable state.
    const ClaudeSetup &claudeSetup() const { return m_claudeSetup; }
    bool claudeLoginNeeded() const { return m_claudeLoginNeeded; }
    // Until then Claude Code counts as ready although the status does not report it yet.
    const std::optional<Clock::Instant> &claudeLocallyReadyUntil() const { return m_claudeLocallyReadyUntil; }
    bool isUpdatingClaudePlugin() const { return m_upgradeTask.isRunning(); }
    bool hasClaudeSetupTask() const { return m_setupTask.isRunning(); }
    // When the automatic check is due next.
    const ClaudeCheckSchedule &check() const { return m_check; }

    bool canOpenClaude() const;
    bool claudeDesktopIsInstalled() const;
    void upgradeClaudePluginOnStartup();
    // Due at once with the failures forgotten; starts the service when none runs.
    void recheckClaude();
    void setupClaude();
    // Opened when a terminal was asked to run Claude Code; a failure sets the problem. NotYet,
    // without a problem, when the service was replaced or restarts while the status command ran:
    // the caller asks again once it is back. Ends when the host's lifetime does.
    QCoro::Task<OpenOutcome> openClaude();
    // Runs the automatic check when it is due and nothing of ours runs.
    void prepareClaudeAutomatically();
    // Ends the local-ready grace when the status reports Claude Code ready or its time is over.
    void endClaudeGraceIfDue();

    // What the service's events mean for us.
    void serviceLaunched();
    void statusChanged(const StatusMonitor::Reaction &reaction);
    // A stop was asked for (whether or not a service runs).
    void stopRequested();
    // The running service begins to stop.
    void serviceStopping();
    void serviceExited();
    void quitting();
    // Another Claude Code executable was configured.
    void toolChanged();

private:
    ChangeBatch &changes();
    QCoro::Task<ClaudeReadiness> runClaudeCommand(ClaudeCommand command, std::optional<QString> project,
                                                  std::stop_token token);
    QCoro::Task<void> automaticClaudeCheck(std::stop_token token);
    QCoro::Task<void> upgradeClaudePlugin(std::stop_token token);
    QCoro::Task<void> interactiveClaudeSetup(std::stop_token token);
    QCoro::Task<void> installClaudePlugin(bool interactive, std::stop_token token);
    QCoro::Task<void> waitForClaudeLogin(QString executable, std::stop_token token);
    QCoro::Task<OpenOutcome> openClaude(std::stop_token token);
    void setClaudeSetup(ClaudeSetup setup);
    // Cancels the running check or setup, which then counts as ended quietly.
    void cancelClaudeSetupTask();
    void cancelClaudeUpgradeTask();
    // Runs `call` from the event loop once the running task has ended, unless we are gone by then.
    void afterClaudeTask(std::function<void()> call);

    HostServiceAccess &m_host;
    QObject m_context; // the calls queued for a later turn go with it

    ClaudeSetup m_claudeSetup;
    bool m_claudeLoginNeeded = false;
    std::optional<Clock::Instant> m_claudeLocallyReadyUntil;
    ClaudeCheckSchedule m_check;
    bool m_claudeSetupRequested = false;

    // The tasks end before the runner whose children they wait for.
    ClaudeCommandRunner m_runner; // holds claudeUpgradeProcess
    TaskHandle m_setupTask{hostLog(), "claude setup"};
    TaskHandle m_upgradeTask{hostLog(), "claude upgrade"};
};

} // namespace veltrano
