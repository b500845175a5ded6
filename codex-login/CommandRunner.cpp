/*
 * Runs external commands for the Codex login helper and reads their standard output back through a
 * private temporary file instead of a pipe. command() creates the file and spawns the program with
 * posix_spawn in its own process group. It polls for the exit until a deadline, then reads back at
 * most a limit of bytes, and throws AppError on a time-out or a nonzero exit. getenv, setenv and
 * unsetenv take an invocation from LaunchEnvironment and run it through command(); getenv also
 * extracts the value from the listing. processEnvironment turns this process's environ into the
 * Environment map that command() can pass to a child.
 */
#include "CommandRunner.h"

#include "platform/Errors.h"
#include "platform/LaunchEnvironment.h"
#include "shared/AppError.h"
#include "shared/CodexLoginState.h"

#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace veltrano {

namespace {

using namespace std::chrono_literals;

// The sleep between nonblocking waitpid checks, so an early exit is noticed within about this
// long.
constexpr auto kPollInterval = 50ms;
// The deadline for each session-environment command, independent of the timeouts callers give
// command().
constexpr auto kLaunchctlLimit = 5s;

// Closes and removes the output file on every way out; errors are ignored.
class OutputFile {
public:
    // Holds only the path until open(); the destructor unlinks the path even if open() was never
    // called or threw.
    explicit OutputFile(QString path) : m_path(std::move(path)) {}
    ~OutputFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(QFile::encodeName(m_path).constData());
    }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void open()
    {
        // No O_CREAT, so the file must already exist: command() creates it with mode 0600 first.
        // O_NOFOLLOW fails the open if the path is a symbolic link.
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (m_fd < 0)
            throw SystemError::posix(errno, QStringLiteral("无法打开 Codex 登录助手的输出文件"));
    }
    int fd() const { return m_fd; }

    QByteArray read(qsizetype limit) const
    {
        // The child wrote through a duplicate of this descriptor, which shares its offset, so the
        // offset sits at the end of the output and must be rewound first.
        if (::lseek(m_fd, 0, SEEK_SET) < 0)
            throw SystemError::posix(errno, QStringLiteral("无法读取 Codex 登录助手的输出文件"));
        QByteArray bytes(limit, Qt::Uninitialized);
        qsizetype filled = 0;
        // Retries reads interrupted by signals and stops at end of file; the buffer is then cut to
        // what arrived, so 3 bytes of output read with limit 4097 yield 3 bytes.
        while (filled < limit) {
            const ssize_t got = ::read(m_fd, bytes.data() + filled, size_t(limit - filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw SystemError::posix(errno, QStringLiteral("无法读取 Codex 登录助手的输出文件"));
            if (got == 0)
                break;
            filled += got;
        }
        bytes.truncate(filled);
        return bytes;
    }

private:
    QString m_path;
    int m_fd = -1;
};

// posix_spawn's attribute and file-action objects, destroyed on every way out.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

// Each entry becomes "KEY=value" in the local file-name encoding, the form posix_spawn takes for
// envp.
std::vector<QByteArray> encodedEnvironment(const CommandRunner::Environment &environment)
{
    std::vector<QByteArray> entries;
    entries.reserve(size_t(environment.size()));
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        entries.push_back(QFile::encodeName(it.key()) + '=' + QFile::encodeName(it.value()));
    return entries;
}

// The pointers point into the items' own buffers, so items must outlive the list and stay
// unresized; the trailing null ends the array.
std::vector<char *> pointers(std::vector<QByteArray> &items)
{
    std::vector<char *> list;
    list.reserve(items.size() + 1);
    for (QByteArray &item : items)
        list.push_back(item.data());
    list.push_back(nullptr);
    return list;
}

pid_t spawn(const QString &executable, const QStringList &arguments,
            const std::optional<CommandRunner::Environment> &environment, int output)
{
    SpawnSetup setup;
    // Standard input and error are the null device, so only standard output, the caller's file,
    // carries anything back.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing but the three standard streams reaches the child, whatever was opened without
    // close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    // The pass blocks the termination signals; its children get the ordinary mask back.
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    // SIGPIPE, SIGTERM, SIGINT and SIGHUP return to default handling in the child even if this
    // process ignores them, so the SIGTERM of a time-out can end it.
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // Its own process group, so that a time-out reaches the helpers it started too.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // argv[0] is also the path handed to posix_spawn, which does not search PATH. These byte
    // vectors keep every string alive until posix_spawn returns.
    std::vector<QByteArray> argv{QFile::encodeName(executable)};
    for (const QString &argument : arguments)
        argv.push_back(QFile::encodeName(argument));
    std::vector<char *> argvPointers = pointers(argv);
    std::vector<QByteArray> envp;
    std::vector<char *> envpPointers;
    // Without an explicit environment, the child gets this process's environ.
    if (environment) {
        envp = encodedEnvironment(*environment);
        envpPointers = pointers(envp);
    }
    pid_t pid = 0;
    const int status = posix_spawn(&pid, argv.front().constData(), &setup.actions, &setup.attributes,
                                   argvPointers.data(), environment ? envpPointers.data() : environ);
    // posix_spawn reports failure through its return value, not errno; the message names only the
    // executable's last path component.
    if (status != 0)
        throw SystemError::posix(
            status, QStringLiteral("无法启动 %1。").arg(executable.section(QLatin1Char('/'), -1)));
    return pid;
}

void sleepPoll()
{
    // 50 ms becomes {0 s, 50000000 ns}. On EINTR, nanosleep stores the time left in interval, so
    // the loop sleeps only the rest.
    timespec interval{0, std::chrono::nanoseconds(kPollInterval).count()};
    while (::nanosleep(&interval, &interval) != 0 && errno == EINTR) {
    }
}

// The exit status, or none while the child still runs at the deadline.
std::optional<int> waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        // With WNOHANG this answers 0 while the child runs, so the wait overshoots the deadline by
        // at most one poll interval.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        // A waitpid failure other than an interrupted call answers -1 as the status.
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        sleepPoll();
    }
}

QString systemctlPath(const QString &program)
{
    // Falls back to the bare program name when it is not found on PATH.
    const QString found = QStandardPaths::findExecutable(program);
    return found.isEmpty() ? program : found;
}

// The session's whole listing is read: a variable listed late must not look unset. Only the
// value is cut, as a launchctl answer through the command's cap would be.
QByteArray launchctl(const CommandRunner &runner, const LaunchEnvironment::Invocation &invocation)
{
    const CommandRunner::Output listing =
        runner.command(systemctlPath(invocation.program), invocation.arguments, std::nullopt, kLaunchctlLimit,
                       LaunchEnvironment::listingLimit);
    if (listing.cut)
        throw AppError(QStringLiteral("Codex 登录助手命令未完成。"));
    return LaunchEnvironment::output(invocation, listing.bytes).left(CommandRunner::outputLimit);
}

} // namespace

QByteArray CommandRunner::command(const QString &executable, const QStringList &arguments,
                                  const std::optional<Environment> &environment,
                                  std::chrono::milliseconds timeout) const
{
    // Passes outputLimit and drops the cut flag, so longer output comes back cut to outputLimit
    // bytes without notice.
    return command(executable, arguments, environment, timeout, outputLimit).bytes;
}

CommandRunner::Output CommandRunner::command(const QString &executable, const QStringList &arguments,
                                             const std::optional<Environment> &environment,
                                             std::chrono::milliseconds timeout, qsizetype limit) const
{
    // A random UUID in the name keeps concurrent commands from sharing an output file.
    const QString path =
        m_data.file(QStringLiteral(".codex-login-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The empty file is created owner-only before OutputFile opens it, so the child's output lands
    // in a file that only this user can read.
    AppData::writePrivate({}, path, 0600);
    OutputFile output(path);
    output.open();

    const pid_t pid = spawn(executable, arguments, environment, output.fd());
    const auto status = waitUntil(pid, std::chrono::steady_clock::now() + timeout);
    // spawn made the child a process-group leader, so the negative pid sends SIGTERM to the child
    // and every helper it started.
    if (!status) {
        ::kill(-pid, SIGTERM);
        throw AppError(QStringLiteral("准备 Codex 本机服务超时。"));
    }
    // A death by signal or a nonzero exit throws before any output is read; the OutputFile
    // destructor still removes the file.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw AppError(QStringLiteral("Codex 登录助手命令未完成。"));
    // One byte past the limit is read to detect truncation. With limit 4, a 6-byte output reads 5
    // bytes, sets cut and keeps 4; a 4-byte output reads 4 and is not cut.
    Output result{output.read(limit + 1)};
    result.cut = result.bytes.size() > limit;
    if (result.cut)
        result.bytes.truncate(limit);
    return result;
}

std::optional<QString> CommandRunner::getenv(const QString &name) const
{
    // How the value is found in the listing is left to CodexLoginState::environmentValue.
    return CodexLoginState::environmentValue(launchctl(*this, LaunchEnvironment::getenv(name)));
}

void CommandRunner::setenv(const QString &name, const QString &value) const
{
    // The output is discarded, so failure shows only as an exception from launchctl or command.
    launchctl(*this, LaunchEnvironment::setenv(name, value));
}

void CommandRunner::unsetenv(const QString &name) const
{
    launchctl(*this, LaunchEnvironment::unsetenv(name));
}

CommandRunner::Environment CommandRunner::processEnvironment()
{
    Environment environment;
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray line(*entry);
        const qsizetype equals = line.indexOf('=');
        // Skips entries without '=' (index -1) and those with an empty name (index 0). "A=b=c"
        // splits at the first '=' into A and "b=c".
        if (equals <= 0)
            continue;
        environment.insert(QFile::decodeName(line.left(equals)), QFile::decodeName(line.mid(equals + 1)));
    }
    return environment;
}

} // namespace veltrano
