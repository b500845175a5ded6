#pragma once

#include "HostCommand.h"
#include "platform/Clock.h"
#include "shared/Agent.h"
#include "shared/HostConfiguration.h"
#include "shared/HostStatus.h"

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace veltrano {

class AgentToolSearch;
class AppData;
class ApplicationRegistry;
class Bundle;
class ChangeBatch;
class DesktopHostPipe;
class DesktopServices;
class UserDefaults;

// What a part of the host side (Claude Code, the Codex login agent, DeepSeek, agent start-up) may
// read and ask of the service and of the state the parts share. The controller implements it; a
// part's test implements it with a few fields. Main thread only.
class HostServiceAccess {
public:
    virtual ~HostServiceAccess() = default;

    // Plumbing: the one change batch every part publishes through, the clock, the files.
    virtual ChangeBatch &changes() = 0;
    virtual Clock &clock() const = 0;
    virtual const AppData &data() const = 0;
    virtual const Bundle &bundle() const = 0;
    virtual UserDefaults &defaults() const = 0;
    // None: nothing is ever opened.
    virtual DesktopServices *desktop() const = 0;
    // Stops when the controller goes: for tasks whose caller holds them.
    virtual std::stop_token lifetime() const = 0;

    // The service and its account binding.
    virtual const HostConfiguration &configuration() const = 0;
    virtual const std::optional<HostStatus> &status() const = 0;
    virtual bool hasService() const = 0;
    virtual bool isStopping() const = 0;
    // A stop under way, or a service that exited, is followed by a start.
    virtual bool isRestarting() const = 0;
    virtual bool isPaused() const = 0;
    // Signed in and bound to this computer (pausing aside).
    virtual bool isAccountConnected() const = 0;
    // Connected and not paused.
    virtual bool canStart() const = 0;
    // The running service's process id; 0 without one.
    virtual qint64 servicePid() const = 0;
    // The running service's control pipe; none without one.
    virtual DesktopHostPipe *pipe() const = 0;
    virtual std::optional<AgentStatus> agentStatus(const QString &id) const = 0;

    // The messages every part shares.
    virtual const std::optional<QString> &problem() const = 0;
    virtual void publishProblem(std::optional<QString> problem) = 0;
    virtual void publishNotice(std::optional<QString> notice) = 0;

    // Starts the service now when it may start and none runs; a failure becomes the problem.
    virtual void startService() = 0;
    // Saves the configuration (throws the save error) and restarts a running service when asked.
    virtual void saveConfiguration(const HostConfiguration &next, bool restart) = 0;
    // Reads the status file now, as the monitor does.
    virtual void readStatus() = 0;
    // The controller decides once, on a later turn, what follows from the parts' state.
    virtual void reconcileSoon() = 0;

    // Children: their environment, the bundled scripts and the tools they run.
    virtual QProcessEnvironment launchEnvironment() const = 0;
    virtual HostCommand bundledHost(const QString &scriptName) const = 0;
    // A tool path the user configured for `agent`, stored absolute; none when blank. Throws
    // AppError when no executable is found there.
    virtual std::optional<QString> binaryOverride(const std::optional<QString> &text, Agent agent) const = 0;
    virtual std::optional<QString> agentExecutable(Agent agent) const = 0;
    virtual std::optional<QString> agentExecutable(Agent agent, AgentToolSearch &search) const = 0;
    virtual AgentToolSearch toolSearch(const ApplicationRegistry &registry) const = 0;
    virtual void forgetInstallations() = 0;

    // Terminals opened for an agent, in the first available project (else the home folder).
    virtual QCoro::Task<QString> terminalProjectRoot(std::stop_token token) = 0;
    virtual QCoro::Task<void> openTerminal(QString executable, QStringList arguments, QString name,
                                           std::optional<QString> codexHome, bool claude,
                                           std::optional<QString> completion, std::optional<QString> project,
                                           std::stop_token token) = 0;
};

} // namespace veltrano
