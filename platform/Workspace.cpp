#include "Workspace.h"

#include "Bundle.h"
#include "ChildProcess.h"
#include "LaunchEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <signal.h>

namespace veltrano {

namespace {

using namespace std::chrono_literals;

constexpr Duration kChildLimit = 10s;
constexpr Duration kEnvironmentLimit = 3s;

std::optional<RunningApplication> instanceAt(pid_t pid, const QString &bundlePath, const QString &executable)
{
    const ProcessInspection &processes = ProcessInspection::system();
    const auto running = processes.executablePath(pid);
    const auto started = processes.startTime(pid);
    if (pid <= 0 || !running || *running != executable || !started)
        return std::nullopt;
    return RunningApplication{pid, Bundle(bundlePath).identifier(), bundlePath, executable, started};
}

class SystemWorkspace final : public Workspace {
public:
    QCoro::Task<std::optional<RunningApplication>> openApplication(QString bundlePath,
                                                                   std::stop_token token) override
    {
        return openApplicationWith(std::move(bundlePath), {}, std::move(token));
    }

    QCoro::Task<std::optional<RunningApplication>>
    openApplicationWith(QString bundlePath, QMap<QString, QString> variables, std::stop_token token) override
    {
        const Bundle bundle(bundlePath);
        const auto main = bundle.executablePath();
        if (!main || !QFileInfo(*main).isExecutable())
            co_return std::nullopt;
        const QString executable = resolvedPath(*main);
        const QString systemdRun = QStandardPaths::findExecutable(QStringLiteral("systemd-run"));
        if (!systemdRun.isEmpty()) {
            const QString unit =
                QStringLiteral("veltrano-open-") + QUuid::createUuid().toString(QUuid::Id128);
            QStringList runArguments;
            runArguments << QStringLiteral("--user") << QStringLiteral("--unit=") + unit
                         << QStringLiteral("--collect") << QStringLiteral("--quiet")
                         << QStringLiteral("--property=Type=exec");
            for (auto it = variables.cbegin(); it != variables.cend(); ++it)
                runArguments << QStringLiteral("--setenv=") + it.key() + QLatin1Char('=') + it.value();
            runArguments << QStringLiteral("--") << executable;
            SystemClock &clock = SystemClock::instance();
            const auto started =
                co_await runShortCommand(clock, systemdRun, runArguments, kChildLimit, token);
            if (!started)
                co_return std::nullopt;
            QStringList showArguments;
            showArguments << QStringLiteral("--user") << QStringLiteral("show")
                          << QStringLiteral("--property=MainPID") << QStringLiteral("--value") << unit;
            const auto shown = co_await runShortCommand(clock, QStringLiteral("systemctl"), showArguments,
                                                        kChildLimit, token);
            bool ok = false;
            const pid_t pid = shown ? QString::fromUtf8(*shown).trimmed().toInt(&ok) : 0;
            co_return ok ? instanceAt(pid, bundle.path(), executable) : std::nullopt;
        }
        const auto environment =
            co_await LaunchEnvironment::managerEnvironment(SystemClock::instance(), kEnvironmentLimit, token);
        if (!environment)
            co_return std::nullopt;
        QProcess process;
        process.setProgram(executable);
        QStringList block;
        for (auto it = environment->cbegin(); it != environment->cend(); ++it) {
            if (!variables.contains(QString::fromUtf8(it.key())))
                block.append(QString::fromUtf8(it.key() + '=' + it.value()));
        }
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            block.append(it.key() + QLatin1Char('=') + it.value());
        process.setEnvironment(block);
        process.setWorkingDirectory(QDir::homePath());
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        qint64 pid = 0;
        if (!process.startDetached(&pid))
            co_return std::nullopt;
        co_return instanceAt(pid_t(pid), bundle.path(), executable);
    }

    bool terminate(const RunningApplication &application) override
    {
        if (ProcessInspection::system().isTerminated(application))
            return false;
        return ::kill(application.pid, SIGTERM) == 0;
    }
};

} // namespace

Workspace &Workspace::system()
{
    static SystemWorkspace workspace;
    return workspace;
}

} // namespace veltrano
