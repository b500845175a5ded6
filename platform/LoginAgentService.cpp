/*
 * Keeps a per-user agent as a systemd user unit file and drives the user manager through bounded
 * systemctl children. unitFile builds the unit text, and quotedForSystemd turns the executable
 * path into one ExecStart word. status checks the executable, asks is-enabled, and rewrites and
 * reloads a unit whose file differs. registerAgent writes, reloads, enables and starts without
 * waiting; unregisterAgent disables, deletes the file and reloads. A failing systemctl step throws
 * SystemError, and no later step runs.
 */
#include "LoginAgentService.h"

#include "AtomicFile.h"
#include "ChildProcess.h"
#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace veltrano {

namespace {

const QString kSystemctl = QStringLiteral("systemctl");

// Builds the error rather than throwing it; callers throw it, with the verb naming the step that
// failed.
SystemError failed(const QString &what)
{
    return SystemError(QStringLiteral("systemd"), 1, QStringLiteral("无法%1 Codex 登录助手。").arg(what));
}

} // namespace

SystemdLoginAgentService::SystemdLoginAgentService(Clock &clock, QString unitName, QString executable,
                                                   QString home, Duration limit)
    : m_clock(clock), m_unitName(std::move(unitName)), m_executable(std::move(executable)),
      m_home(std::move(home)), m_limit(limit)
{
}

QString SystemdLoginAgentService::unitNameFor(const QString &plistName)
{
    QString name = plistName;
    // Only a trailing ".plist" (six characters, compared with case) is dropped; "agent" becomes
    // "agent.service".
    if (name.endsWith(QStringLiteral(".plist")))
        name.chop(6);
    return name + QStringLiteral(".service");
}

QByteArray SystemdLoginAgentService::quotedForSystemd(const QString &path)
{
    QByteArray quoted = "\"";
    // Works on the path's encoded bytes; bytes of 0x80 and above, such as UTF-8 sequences, pass
    // through unchanged.
    for (const char c : QFile::encodeName(path)) {
        // A line feed would end the line and start a directive of the path's choosing.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw SystemError::posix(EINVAL, QStringLiteral("Codex 登录助手的路径含有控制字符"));
        if (c == '\\' || c == '"')
            quoted += '\\';
        // % is doubled so systemd reads no specifier, and $ is doubled so it expands no variable:
        // /opt/50%$x becomes "/opt/50%%$$x".
        if (c == '%')
            quoted += '%';
        if (c == '$')
            quoted += '$';
        quoted += c;
    }
    return quoted + '"';
}

QByteArray SystemdLoginAgentService::unitFile(const QString &executable)
{
    return "[Unit]\n"
           "Description=Veltrano Codex login agent\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           // The runtime that the pass starts outlives it: stopping the unit ends only the agent.
           "KillMode=process\n"
           "ExecStart=" +
           quotedForSystemd(executable) +
           "\n"
           "StandardInput=null\n"
           "StandardOutput=null\n"
           "StandardError=null\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

QString SystemdLoginAgentService::unitPath() const
{
    return m_home + QStringLiteral("/.config/systemd/user/") + m_unitName;
}

bool SystemdLoginAgentService::unitHolds(const QByteArray &text) const
{
    QFile file(unitPath());
    // Reading one byte more than text holds makes a longer file differ: with 100 bytes wanted and
    // a 120-byte file, 101 bytes come back and do not match. A missing file also differs.
    return file.open(QIODevice::ReadOnly) && file.read(text.size() + 1) == text;
}

void SystemdLoginAgentService::writeUnit(const QByteArray &text) const
{
    const QString path = unitPath();
    // Any mkpath failure is reported as EACCES.
    if (!QDir().mkpath(QFileInfo(path).path()))
        throw SystemError::posix(EACCES, QStringLiteral("无法创建 systemd 用户单元目录"));
    try {
        writeFileAtomically(text, path, 0644);
    } catch (const AtomicWriteError &error) {
        throw SystemError::posix(error.errorNumber, QStringLiteral("无法写入 systemd 用户单元"));
    }
}

// GCC 12 miscompiles QStringLiteral and braced lists inside coroutine bodies.
QCoro::Task<void> SystemdLoginAgentService::systemctl(QStringList arguments, QString failure,
                                                      std::stop_token token)
{
    ChildCommand command;
    command.program = kSystemctl;
    command.arguments = QStringList{QString::fromLatin1("--user")} + arguments;
    command.outputLimit = 0;
    command.errorLimit = 0;
    const auto exit = co_await ChildProcess::run(m_clock, std::move(command), m_limit, token);
    // A missing exit result and a non-success exit both become the same SystemError.
    if (!exit || !exit->succeeded())
        throw failed(failure);
}

QCoro::Task<LoginAgentService::Status> SystemdLoginAgentService::status(std::stop_token token)
{
    // A missing or non-executable file answers notFound before any child runs.
    if (::access(QFile::encodeName(m_executable).constData(), X_OK) != 0)
        co_return Status::notFound;
    QStringList arguments = QStringList() << QString::fromLatin1("--user")
                                          << QString::fromLatin1("is-enabled") << m_unitName;
    const auto output =
        co_await runShortCommand(m_clock, kSystemctl, std::move(arguments), m_limit, token, 256);
    // is-enabled exits non-zero for disabled and unknown units: both are not registered.
    if (!output || output->trimmed() != "enabled")
        co_return Status::notRegistered;
    // A unit that another build wrote (one without KillMode=process, whose stop ends the runtime
    // that its pass published, say) is replaced: the manager runs what this build registers.
    const QByteArray text = unitFile(m_executable);
    // The reload after the rewrite makes the manager run the new text; a failed write or reload
    // throws instead of reporting enabled.
    if (!unitHolds(text)) {
        writeUnit(text);
        co_await systemctl(QStringList() << QString::fromLatin1("daemon-reload"), QString::fromUtf8("更新"),
                           token);
    }
    co_return Status::enabled;
}

QCoro::Task<void> SystemdLoginAgentService::registerAgent(std::stop_token token)
{
    // The file is written and reloaded before enable, so the manager enables the definition just
    // written.
    writeUnit(unitFile(m_executable));
    const QString failure = QString::fromUtf8("注册");
    co_await systemctl(QStringList() << QString::fromLatin1("daemon-reload"), failure, token);
    co_await systemctl(QStringList() << QString::fromLatin1("enable") << m_unitName, failure, token);
    // A registered agent also runs at once; the pass may take long, so do not wait for it.
    co_await systemctl(QStringList() << QString::fromLatin1("start") << QString::fromLatin1("--no-block")
                                     << m_unitName,
                       failure, token);
}

QCoro::Task<void> SystemdLoginAgentService::unregisterAgent(std::stop_token token)
{
    const QString failure = QString::fromUtf8("注销");
    co_await systemctl(QStringList() << QString::fromLatin1("disable") << m_unitName, failure, token);
    // A file that is already gone is accepted, so unregistering twice succeeds at this step; the
    // reload afterwards drops the deleted unit from the manager.
    if (::unlink(QFile::encodeName(unitPath()).constData()) != 0 && errno != ENOENT)
        throw SystemError::posix(errno, QString::fromUtf8("无法删除 systemd 用户单元"));
    co_await systemctl(QStringList() << QString::fromLatin1("daemon-reload"), failure, token);
}

} // namespace veltrano
