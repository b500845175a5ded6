#pragma once

#include "CodexLoginSupport.h"
#include "HostLogging.h"
#include "HostServiceAccess.h"
#include "app/shell/types/CodexDesktopHandoff.h"
#include "platform/Clock.h"
#include "platform/LoginAgentService.h"
#include "platform/TaskHandle.h"
#include "shared/CodexDesktopInstallation.h"
#include "shared/CodexLoginState.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace veltrano {

struct HostConfiguration;

// The Codex login agent seen from the application: whether this installation uses it, switching
// the hand-off on and off, the agent's registration and direct runs, the outcome it recorded for
// this login session, the "reloadCodex" request, and the Codex desktop hand-off built on it.
// Publishes through the host's change batch. Main thread only.
class CodexHandoff {
public:
    explicit CodexHandoff(HostServiceAccess &host);
    ~CodexHandoff();
    CodexHandoff(const CodexHandoff &) = delete;
    CodexHandoff &operator=(const CodexHandoff &) = delete;

    // Observable state.
    const std::optional<CodexLoginState::State> &loginState() const { return m_loginState; }
    bool loginApprovalNeeded() const { return m_loginApprovalNeeded; }
    const std::optional<QString> &loginProblem() const { return m_loginProblem; }
    bool loginBusy() const { return m_loginBusy; }
    // The agent is being launched or runs (busy only once it has started): switches are refused.
    bool loginRunning() const;
    const CodexDesktopHandoff &desktopHandoff() const { return m_desktopHandoff; }
    bool canRestartDesktop() const { return m_canRestartDesktop; }
    bool isRestartingDesktop() const { return m_login.isRestarting(); }

    // Takes this login session's recorded outcome and whether the agent awaits the user's approval.
    void refreshLoginSetup();
    void enable();
    void disable();
    void openLoginSettings();
    // The user, or the agent's last pass with the hand-off off, switched it off: start-up leaves it off.
    bool optedOut() const;
    // Someone switched the hand-off on since the application started: start-up need not again.
    bool switchedOnInThisRun() const { return m_switchedOnInThisRun; }
    bool desktopIsInstalled() const;
    void restartDesktop();
    void recheck();
    // Looks at the desktop application again and publishes what the hand-off is now.
    void refreshDesktopConnection();
    // Substitutes the agent's registration; before first use (tests).
    void setLoginService(std::unique_ptr<LoginAgentService> service);
    // Substitutes the platform the Codex desktop application is seen through (tests).
    void setDesktopServices(CodexDesktopServices services);
    bool desktopServicesSubstituted() const { return m_desktopServices.has_value(); }

    // Hooks of the host's events.
    // A status read: a "reloadCodex" kept for a running service goes out once it can.
    void statusRead() { reloadHostIfReady(); }
    // A status monitor pass: the recorded outcome, and the desktop once its check is due.
    void monitorPass();
    // The desktop again once its check is due.
    void refreshDesktopWhenDue();
    // `then` is called once the running desktop restart has ended, at once when none runs.
    void whenDesktopRestartEnds(std::function<void()> then) { m_login.whenRestartEnds(std::move(then)); }

private:
    using Step = QCoro::Task<void> (CodexHandoff::*)(std::stop_token);

    bool usesLoginHelper() const;
    LoginAgentService &loginService();
    void readLoginState();
    QCoro::Task<void> readLoginApproval(std::stop_token token);
    void reloadHostIfReady();
    // Saves without a restart and asks a running service to reload Codex; throws the save error.
    void applyOptions(const HostConfiguration &next);
    // Runs `step` as the one task of the agent's registration; its failure becomes the problem.
    void startServiceTask(Step step);
    QCoro::Task<void> runServiceStep(Step step, std::stop_token token);
    // Applies the switch kept while a registration task ran, once neither it nor the agent runs.
    void applyPendingSwitch();
    void applyPendingSwitchSoon();
    QCoro::Task<void> registerLoginHelper(std::stop_token token);
    QCoro::Task<void> cleanUpLoginHelper(std::stop_token token);
    QCoro::Task<void> unregisterLoginHelper(std::stop_token token);
    void runLoginHelper(bool disabling);
    void loginHelperEnded(const CodexLoginSupport::RunEnd &end, bool disabling);
    std::optional<CodexDesktopInstallation> locateDesktop() const;
    std::optional<QString> preparedDesktopEndpoint() const;
    std::optional<QString> connectPath() const;
    void updateDesktopHandoff(CodexDesktopHandoff handoff, bool canRestart);
    void desktopRestartEnded(std::exception_ptr failure);

    HostServiceAccess &m_host;
    QObject m_context; // queued calls end with us

    // Observable state.
    std::optional<CodexLoginState::State> m_loginState;
    bool m_loginApprovalNeeded = false;
    std::optional<QString> m_loginProblem;
    bool m_loginBusy = false;
    CodexDesktopHandoff m_desktopHandoff;
    bool m_canRestartDesktop = false;

    // Private state.
    std::unique_ptr<LoginAgentService> m_loginService;
    std::optional<CodexDesktopServices> m_desktopServices;
    bool m_reloadPending = false;
    std::optional<QString> m_desktopRestartError;
    bool m_desktopCanReopen = false;
    Clock::Instant m_nextDesktopCheck;
    std::optional<bool> m_switchPending; // the newest switch (on: true) asked for during that task
    bool m_switchedOnInThisRun = false;
    // Declared last: the tasks end before what they use.
    CodexLoginSupport m_login;
    TaskHandle m_serviceTask{hostLog(), "codex login service"};
    TaskHandle m_approvalTask{hostLog(), "codex login approval"};
};

} // namespace veltrano
