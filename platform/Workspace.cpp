/*
 * Implements Workspace for this machine by starting a bundle's main executable either as a
 * transient systemd user unit or as a detached QProcess, and by quitting an instance with SIGTERM.
 * openApplicationWith checks the executable first, then asks LaunchEnvironment for the user
 * manager's environment. Only when that answers and systemd-run is on PATH does it go through
 * openAsUnit; otherwise it builds the environment itself and starts the process detached. Both
 * routes end in instanceAt, and each failure becomes a SystemError from openFailure with its own
 * code.
 */
#include "Workspace.h"

#include "Bundle.h"
#include "ChildProcess.h"
#include "Errors.h"
#include "LaunchEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUuid>

#include <signal.h>

namespace veltrano {

namespace {

using namespace std::chrono_literals;

// Upper bound for each systemd-run and systemctl command that openAsUnit runs.
constexpr Duration kChildLimit = 10s;
// How long openApplicationWith waits for the user manager's environment.
constexpr Duration kEnvironmentLimit = 3s;

// Answers an instance only when the pid is positive, the system reports its executable path as
// exactly `executable`, and its start time is known. A pid of 0, which systemctl prints for a unit
// without a main process, therefore answers none.
std::optional<RunningApplication> instanceAt(pid_t pid, const QString &bundlePath, const QString &executable)
{
    const ProcessInspection &processes = ProcessInspection::system();
    const auto running = processes.executablePath(pid);
    const auto started = processes.startTime(pid);
    if (pid <= 0 || !running || *running != executable || !started)
        return std::nullopt;
    return RunningApplication{pid, Bundle(bundlePath).identifier(), bundlePath, executable, started};
}

const QString kWorkspaceDomain = QStringLiteral("workspace");

// "无法打开 <name>：<why>", named after the bundle's folder.
SystemError openFailure(const QString &bundlePath, int code, const QString &why)
{
    // The codes tell the causes apart: 1 no runnable executable, 2 not started, 3 gone right after
    // starting, 4 refused by the user manager.
    return SystemError(kWorkspaceDomain, code,
                       QStringLiteral("无法打开 ") + QFileInfo(bundlePath).completeBaseName() +
                           QStringLiteral("：") + why);
}

class SystemWorkspace final : public Workspace {
public:
    QCoro::Task<std::optional<RunningApplication>> openApplication(QString bundlePath,
                                                                   std::stop_token token) override
    {
        try {
            // Runs the same launch with no extra variables; a SystemError becomes an empty answer
            // and its message is dropped.
            co_return co_await openApplicationWith(std::move(bundlePath), {}, std::move(token));
        } catch (const SystemError &) {
            co_return std::nullopt;
        }
    }

    QCoro::Task<RunningApplication> openApplicationWith(QString bundlePath, QMap<QString, QString> variables,
                                                        std::stop_token token) override
    {
        const Bundle bundle(bundlePath);
        const auto main = bundle.executablePath();
        // Checked before any await, so a bundle without a runnable executable fails at once
        // without asking the user manager.
        if (!main || !QFileInfo(*main).isExecutable())
            throw openFailure(bundlePath, 1, QStringLiteral("它的主程序不存在或不可执行。"));
        // The resolved path is what instanceAt compares with the executable path reported for the
        // new pid.
        const QString executable = resolvedPath(*main);
        SystemClock &clock = SystemClock::instance();
        // systemd-run may be installed on a session whose user manager does not run.
        const auto manager = co_await LaunchEnvironment::managerEnvironment(clock, kEnvironmentLimit, token);
        // A stop during the environment query ends the launch before any process is started.
        if (token.stop_requested())
            throw Cancelled();
        // systemd-run is looked up only when the manager answered, because a unit cannot be
        // started without it.
        const QString systemdRun =
            manager ? QStandardPaths::findExecutable(QStringLiteral("systemd-run")) : QString();
        if (!systemdRun.isEmpty())
            co_return co_await openAsUnit(bundle.path(), executable, systemdRun, variables, token);

        // The caller's variables are inserted last, so on a clash they replace the inherited
        // value.
        QProcessEnvironment environment;
        if (manager) {
            for (auto it = manager->cbegin(); it != manager->cend(); ++it)
                environment.insert(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));
        } else {
            environment = QProcessEnvironment::systemEnvironment();
        }
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            environment.insert(it.key(), it.value());
        QProcess process;
        process.setProgram(executable);
        process.setProcessEnvironment(environment);
        // The child starts in the home directory with all three standard streams on the null
        // device, so it holds none of ours.
        process.setWorkingDirectory(QDir::homePath());
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        qint64 pid = 0;
        if (!process.startDetached(&pid))
            throw openFailure(bundlePath, 2, QStringLiteral("它的主程序无法启动。"));
        // Checked right after the start: a child that has already exited, or whose pid runs
        // another executable, yields code 3.
        const auto instance = instanceAt(pid_t(pid), bundle.path(), executable);
        if (!instance)
            throw openFailure(bundlePath, 3, QStringLiteral("它启动后随即退出了。"));
        co_return *instance;
    }

    // Declines an instance that ProcessInspection already sees as ended, so SIGTERM goes only to a
    // pid still taken to be that instance; otherwise it is true only when kill succeeds.
    bool terminate(const RunningApplication &application) override
    {
        if (ProcessInspection::system().isTerminated(application))
            return false;
        return ::kill(application.pid, SIGTERM) == 0;
    }

private:
    // A transient, collected user unit; the instance is the unit's main process.
    static QCoro::Task<RunningApplication> openAsUnit(QString bundlePath, QString executable,
                                                      QString systemdRun, QMap<QString, QString> variables,
                                                      std::stop_token token)
    {
        // Id128 gives 32 hex digits without braces or dashes, so each launch gets a unit name of
        // its own.
        const QString unit = QStringLiteral("veltrano-open-") + QUuid::createUuid().toString(QUuid::Id128);
        QStringList runArguments;
        // --collect unloads the unit after it ends even when it failed. Type=exec makes
        // systemd-run return only once the executable has been exec'd, so a binary that cannot
        // start fails here.
        runArguments << QStringLiteral("--user") << QStringLiteral("--unit=") + unit
                     << QStringLiteral("--collect") << QStringLiteral("--quiet")
                     << QStringLiteral("--property=Type=exec");
        // Each variable becomes its own --setenv=KEY=VALUE in the unit's environment.
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            runArguments << QStringLiteral("--setenv=") + it.key() + QLatin1Char('=') + it.value();
        // The -- keeps an executable path that begins with a dash from being read as an option.
        runArguments << QStringLiteral("--") << executable;
        SystemClock &clock = SystemClock::instance();
        const auto started = co_await runShortCommand(clock, systemdRun, runArguments, kChildLimit, token);
        if (!started)
            throw openFailure(bundlePath, 4, QStringLiteral("用户服务管理器没有启动它。"));
        QStringList showArguments;
        // With --value, MainPID comes back as a bare number, e.g. "4821\n", which trims and parses
        // to 4821.
        showArguments << QStringLiteral("--user") << QStringLiteral("show")
                      << QStringLiteral("--property=MainPID") << QStringLiteral("--value") << unit;
        const auto shown =
            co_await runShortCommand(clock, QStringLiteral("systemctl"), showArguments, kChildLimit, token);
        bool ok = false;
        // A failed query or unparsable output leaves ok false. A unit whose process has already
        // ended reports 0, which instanceAt rejects, so both cases end in code 3.
        const pid_t pid = shown ? QString::fromUtf8(*shown).trimmed().toInt(&ok) : 0;
        const auto instance = ok ? instanceAt(pid, bundlePath, executable) : std::nullopt;
        if (!instance)
            throw openFailure(bundlePath, 3, QStringLiteral("它启动后随即退出了。"));
        co_return *instance;
    }
};

} // namespace

// Returns the one SystemWorkspace, built on first use; C++ runs that construction once even with
// concurrent callers.
Workspace &Workspace::system()
{
    static SystemWorkspace workspace;
    return workspace;
}

} // namespace veltrano
