#include "Workspace.h"

#include "Bundle.h"
#include "ChildProcess.h"
#include "LaunchEnvironment.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <memory>
#include <signal.h>

namespace veltrano {

namespace {

constexpr int kChildTimeoutMs = 10000;
constexpr int kEnvironmentTimeoutMs = 3000;

struct ChildResult {
    bool succeeded = false;
    QByteArray output;
};

QCoro::Task<ChildResult> runChild(QString program, QStringList arguments)
{
    auto process = std::make_unique<QProcess>();
    ChildProcessGuard guard(*process);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    if (!co_await qCoro(*process).start(program, arguments, QIODevice::ReadOnly, std::chrono::milliseconds(kChildTimeoutMs)))
        co_return ChildResult{};
    if (process->state() != QProcess::NotRunning
        && !co_await qCoro(*process).waitForFinished(std::chrono::milliseconds(kChildTimeoutMs)))
        co_return ChildResult{};
    const bool succeeded = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    co_return ChildResult{succeeded, process->readAllStandardOutput()};
}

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
    QCoro::Task<std::optional<RunningApplication>> openApplication(QString bundlePath) override
    {
        const Bundle bundle(bundlePath);
        const auto main = bundle.executablePath();
        if (!main || !QFileInfo(*main).isExecutable())
            co_return std::nullopt;
        const QString executable = resolvedPath(*main);
        const QString systemdRun = QStandardPaths::findExecutable(QStringLiteral("systemd-run"));
        if (!systemdRun.isEmpty()) {
            const QString unit = QStringLiteral("veltrano-open-") + QUuid::createUuid().toString(QUuid::Id128);
            QStringList runArguments;
            runArguments << QStringLiteral("--user") << QStringLiteral("--unit=") + unit << QStringLiteral("--collect")
                         << QStringLiteral("--quiet") << QStringLiteral("--property=Type=exec") << QStringLiteral("--")
                         << executable;
            const ChildResult started = co_await runChild(systemdRun, runArguments);
            if (!started.succeeded)
                co_return std::nullopt;
            QStringList showArguments;
            showArguments << QStringLiteral("--user") << QStringLiteral("show") << QStringLiteral("--property=MainPID")
                          << QStringLiteral("--value") << unit;
            const ChildResult shown = co_await runChild(QStringLiteral("systemctl"), showArguments);
            bool ok = false;
            const pid_t pid = QString::fromUtf8(shown.output).trimmed().toInt(&ok);
            co_return shown.succeeded && ok ? instanceAt(pid, bundle.path(), executable) : std::nullopt;
        }
        const auto environment = LaunchEnvironment::managerEnvironment(kEnvironmentTimeoutMs);
        if (!environment)
            co_return std::nullopt;
        QProcess process;
        process.setProgram(executable);
        QStringList block;
        for (auto it = environment->cbegin(); it != environment->cend(); ++it)
            block.append(QString::fromUtf8(it.key() + '=' + it.value()));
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
