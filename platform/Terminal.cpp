/*
 * Launches a terminal for a script. open resolves configuredProgram to an executable and starts it
 * detached, with every standard stream on the null device and the home directory as its working
 * directory. system hands out one process-wide SystemTerminal.
 */
#include "Terminal.h"

#include "Errors.h"
#include "Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

namespace veltrano {

namespace {

class SystemTerminal final : public Terminal {
public:
    QCoro::Task<void> open(QString script) override
    {
        const QString configured = configuredProgram();
        // A value containing a slash, such as ./term, is used as a path without any PATH search,
        // while xterm is looked up. findExecutable returns an empty string when nothing is found,
        // which the next check rejects.
        const QString program =
            configured.contains(QLatin1Char('/')) ? configured : QStandardPaths::findExecutable(configured);
        if (program.isEmpty() || !QFileInfo(program).isExecutable())
            throw SystemError(QStringLiteral("terminal"), ENOENT,
                              QStringLiteral("找不到终端程序 %1。请安装终端，或用 "
                                             "VELTRANO_TERMINAL 指定终端程序。")
                                  .arg(configured));
        // startDetached runs the terminal in a new session (setsid) after a double fork: it is
        // neither our child nor in a process group of ours, and an exec failure is reported here.
        QProcess process;
        process.setProgram(program);
        process.setArguments({QStringLiteral("-e"), script});
        process.setWorkingDirectory(QDir::homePath());
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        qint64 pid = 0;
        if (!process.startDetached(&pid))
            throw SystemError(QStringLiteral("process"), int(process.error()),
                              QStringLiteral("无法启动终端程序 %1。").arg(QFileInfo(program).fileName()));
        qCDebug(platformLog, "terminal started, pid %lld", pid);
        co_return;
    }
};

} // namespace

QString Terminal::configuredProgram()
{
    // An unset variable and an empty one both fall back to x-terminal-emulator.
    const QString configured = qEnvironmentVariable("VELTRANO_TERMINAL");
    return configured.isEmpty() ? QStringLiteral("x-terminal-emulator") : configured;
}

Terminal &Terminal::system()
{
    static SystemTerminal terminal;
    return terminal;
}

} // namespace veltrano
