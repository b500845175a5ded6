/*
 * Finds the Codex desktop application through the application registry, checks that its build and
 * code signature qualify, and judges from the running processes whether an instance is connected
 * to the runtime's control socket. Every platform query goes through the services bundle, so the
 * same code runs against fakes. connection() first derives the socket path from the Codex home and
 * the endpoint. It then requires exactly one visible, qualified and matching instance before
 * reading that instance's start-up record and socket peers. queryLaunchEndpoint reads the endpoint
 * variable of the user session through a bounded child process.
 */
#include "CodexDesktopInstallation.h"

#include "CodexDesktopProcess.h"
#include "CodexLoginState.h"
#include "platform/ApplicationRegistry.h"
#include "platform/ChildProcess.h"
#include "platform/CodeSignature.h"
#include "platform/Errors.h"
#include "platform/LaunchEnvironment.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <sys/stat.h>

namespace veltrano {

namespace {

using namespace std::chrono_literals;

// The whole session environment is listed; only the one value is kept.
constexpr qsizetype kQueryListingBytes = 1024 * 1024;
// The child gets at most 3 s to finish; if finished reports no exit within that time, the query
// yields no value instead of an error.
constexpr auto kQueryLimit = 3s;
// Only the first 1,024 bytes of the extracted answer are handed on to be read as the value.
constexpr qsizetype kQueryOutputBytes = 1024;

// Requires a regular file with execute permission; a directory or a missing path gives false.
bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

// Wires the process-wide platform singletons and the current home directory; launchEndpoint is
// left empty, so the session query is used.
CodexDesktopServices CodexDesktopServices::system()
{
    CodexDesktopServices services;
    services.registry = &ApplicationRegistry::system();
    services.processes = &ProcessInspection::system();
    services.signature = &CodeSignature::system();
    services.workspace = &Workspace::system();
    services.clock = &SystemClock::instance();
    services.home = QDir::homePath();
    return services;
}

std::optional<FileIdentity> FileIdentity::of(const QString &path)
{
    // canonicalFilePath resolves links and yields an empty string for a path that does not exist,
    // which ends the lookup before stat is called.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt;
    struct stat info {};
    if (::stat(QFile::encodeName(resolved).constData(), &info) != 0)
        return std::nullopt;
    // The modification time becomes one nanosecond count: 5 s and 7 ns give 5000000007, so two
    // writes within the same second still give different identities.
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino),
                        qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

QString CodexDesktopInstallation::RestartFailure::description(Reason reason)
{
    switch (reason) {
    case Reason::unavailable: return QStringLiteral("Codex 或本机连接已变化。");
    case Reason::quitRejected: return QStringLiteral("Codex 未接受退出请求。");
    case Reason::quitTimedOut: return QStringLiteral("Codex 未在预期时间内退出。");
    case Reason::couldNotReopen: return QStringLiteral("Codex 已退出，暂时无法重新打开。");
    case Reason::connectionNotConfirmed: return QStringLiteral("Codex 已打开，但暂未确认桌面连接。");
    }
    // Reached only for a value outside the listed reasons, which then reads like unavailable.
    return QStringLiteral("Codex 或本机连接已变化。");
}

std::optional<CodexDesktopInstallation> CodexDesktopInstallation::locate(CodexDesktopServices services)
{
    // Each step can reject: the registry must know the identifier and name a directory, the bundle
    // there must declare the same identifier, and its main executable must exist and be
    // executable.
    const auto path = services.registry->applicationPath(identifier);
    if (!path || !QFileInfo(*path).isDir())
        return std::nullopt;
    Bundle bundle(*path);
    if (bundle.identifier() != identifier)
        return std::nullopt;
    const auto executable = bundle.executablePath();
    if (!executable || !isExecutableFile(*executable))
        return std::nullopt;
    return CodexDesktopInstallation(std::move(bundle), std::move(services));
}

bool CodexDesktopInstallation::isQualified() const
{
    // Both version strings must equal the one supported build exactly; only then is the static
    // signature check run, and it also receives the path of the bundled command-line tool, which
    // may be none.
    if (!CodexLoginState::supportsDesktop(m_bundle.infoString(QStringLiteral("CFBundleShortVersionString")),
                                          m_bundle.infoString(QStringLiteral("CFBundleVersion"))))
        return false;
    return m_services.signature->staticCheck(m_bundle.path(), identifier, cli());
}

std::optional<QString> CodexDesktopInstallation::cli() const
{
    const QString resources = m_bundle.resourcesPath();
    if (!QFileInfo(resources).isDir())
        return std::nullopt;
    // The nested tool path is tried before a plain codex in Resources; the first executable
    // candidate wins.
    for (const char *relative : {"codex-cli/CodexCLI.app/Contents/MacOS/codex", "codex"}) {
        const QString candidate = resources + QLatin1Char('/') + QLatin1String(relative);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

QString CodexDesktopInstallation::codexHome() const
{
    return m_services.home + QStringLiteral("/.codex");
}

std::vector<RunningApplication> CodexDesktopInstallation::runningApplications() const
{
    std::vector<RunningApplication> running;
    // Instances already reported as terminated are dropped, so an instance that is quitting is not
    // counted as running.
    for (auto &application : m_services.processes->runningApplications(identifier)) {
        if (!m_services.processes->isTerminated(application))
            running.push_back(std::move(application));
    }
    return running;
}

bool CodexDesktopInstallation::matches(const RunningApplication &application) const
{
    // An instance matches only if it is live, has a launch date and carries the identifier, and
    // its bundle and executable paths resolve to this installation's; last of all, its pid must
    // have an owned process record.
    if (m_services.processes->isTerminated(application) || !application.launchDate)
        return false;
    if (application.bundleIdentifier != identifier)
        return false;
    const auto executable = m_bundle.executablePath();
    if (!executable || !application.bundlePath || !application.executablePath)
        return false;
    if (resolvedPath(*application.bundlePath) != resolvedPath(m_bundle.path()))
        return false;
    if (resolvedPath(*application.executablePath) != resolvedPath(*executable))
        return false;
    return CodexDesktopProcess::ownedProcess(application.pid, *m_services.processes).has_value();
}

std::optional<QString>
CodexDesktopInstallation::socket(const QString &endpoint,
                                 const std::optional<QString> &verifiedConnectPath) const
{
    const QString home = codexHome();
    const QString socketPath = home + QStringLiteral("/app-server-control/app-server-control.sock");
    // The endpoint is rebuilt from the fixed socket path under the Codex home; a caller asking for
    // any other endpoint gets no socket.
    if (CodexLoginState::endpoint(socketPath, home) != endpoint)
        return std::nullopt;
    return CodexDesktopProcess::peerSocketPath(socketPath, verifiedConnectPath);
}

CodexDesktopInstallation::Connection
CodexDesktopInstallation::connection(const QString &to,
                                     const std::optional<QString> &verifiedConnectPath) const
{
    // The order decides the result: an unknown socket or an uninspectable process table gives
    // unknown before any instance is counted, so notRunning is reported only when the list could
    // really be read.
    const auto socketPath = socket(to, verifiedConnectPath);
    if (!socketPath)
        return Connection::unknown;
    // as the super-user no instance of the user's is visible: "not running" would be a guess
    if (!m_services.processes->mayInspect())
        return Connection::unknown;
    const auto running = runningApplications();
    if (running.empty())
        return Connection::notRunning;
    // Two or more instances cannot be told apart, so the state stays unknown.
    if (running.size() > 1)
        return Connection::unknown;
    if (!isQualified() || !matches(running.front()))
        return Connection::unknown;
    return connection(running.front(), to, *socketPath);
}

CodexDesktopInstallation::Connection
CodexDesktopInstallation::connection(const RunningApplication &application, const QString &endpoint,
                                     const QString &socket) const
{
    const ProcessInspection &processes = *m_services.processes;
    // The start-up judgement is read before the socket scan; any bundled process that already
    // holds the socket overrides it with connected.
    const Connection startup =
        CodexDesktopProcess::startupConnection(application.pid, endpoint, codexHome(), processes);
    for (const pid_t pid :
         CodexDesktopProcess::bundledProcesses(application.pid, m_bundle.path(), processes)) {
        if (CodexDesktopProcess::hasSocketConnection(pid, socket, processes))
            return Connection::connected;
    }
    return startup;
}

std::optional<std::array<FileIdentity, 2>> CodexDesktopInstallation::installationIdentity() const
{
    // Both the bundle directory and the executable must be readable to form an identity; the
    // restart compares this pair before its steps to notice a replaced installation.
    const auto executable = m_bundle.executablePath();
    if (!executable)
        return std::nullopt;
    const auto bundle = FileIdentity::of(m_bundle.path());
    const auto main = FileIdentity::of(*executable);
    if (!bundle || !main)
        return std::nullopt;
    return std::array<FileIdentity, 2>{*bundle, *main};
}

QCoro::Task<std::optional<QString>> CodexDesktopInstallation::launchEndpoint(std::stop_token token) const
{
    // An injected query takes precedence over the session query.
    if (m_services.launchEndpoint)
        return m_services.launchEndpoint(std::move(token));
    return queryLaunchEndpoint(*m_services.clock, std::move(token));
}

QCoro::Task<std::optional<QString>> CodexDesktopInstallation::queryLaunchEndpoint(Clock &clock,
                                                                                  std::stop_token token)
{
    // LaunchEnvironment supplies the program and arguments; standard error is not kept (limit 0),
    // and standard output may hold the whole 1 MiB listing.
    const auto invocation = LaunchEnvironment::getenv(CodexLoginState::variable);
    ChildCommand command;
    command.program = invocation.program;
    command.arguments = invocation.arguments;
    command.outputLimit = kQueryListingBytes;
    command.errorLimit = 0;
    ChildProcess child(clock);
    try {
        co_await child.start(std::move(command), token);
    } catch (const SystemError &error) {
        // A start failure keeps the original error domain and code but carries the user-facing
        // message instead.
        throw SystemError(error.domain(), error.code(), QStringLiteral("无法读取用户会话的环境变量。"));
    }
    const auto exit = co_await child.finished(kQueryLimit, token);
    // No exit within the limit, or an unsuccessful exit, yields no value rather than an error.
    if (!exit || !exit->succeeded())
        co_return std::nullopt;
    // The variable's value is taken from the full listing first; only then are the 1,024-byte cap
    // and the removal of a trailing newline applied.
    const QByteArray answer = LaunchEnvironment::output(invocation, exit->output);
    co_return CodexLoginState::environmentValue(answer.left(kQueryOutputBytes));
}

} // namespace veltrano
