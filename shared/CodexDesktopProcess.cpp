/*
 * Reads another process of the same user through ProcessInspection, within fixed bounds, to judge
 * a running Codex desktop instance. startupConnection examines the launch arguments and a handful
 * of environment variables. It reports whether the instance was started with the endpoint, without
 * it, or in a way that cannot be judged. bundledProcesses walks the process tree from the root
 * instance and keeps only owned descendants that run from the bundle; hasSocketConnection then
 * looks among a process's Unix-domain sockets for a peer at the socket path. Each entry point
 * except peerSocketPath begins with an ownership check, and a failed check gives unknown, false or
 * an empty list.
 */
#include "CodexDesktopProcess.h"

#include "CodexDesktopInstallation.h"

#include <QDir>
#include <QHash>

#include <algorithm>
#include <unistd.h>

namespace veltrano::CodexDesktopProcess {

namespace {

using Connection = CodexDesktopConnection;

// The directory that holds `path`, without a trailing slash.
QString parentDirectory(const QString &path)
{
    // Trailing slashes are trimmed first, keeping a lone "/". For "/home/a/.codex/" the last slash
    // of the trimmed text is at 7, giving "/home/a"; for "/x" it is at 0, giving "/".
    QString cleaned = path;
    while (cleaned.size() > 1 && cleaned.endsWith(QLatin1Char('/')))
        cleaned.chop(1);
    const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return cleaned.left(slash);
}

qsizetype argumentLimit()
{
    // A limit below 1 or above kMaximumStartupBytes becomes 0, which the caller reads as no usable
    // bound.
    const long maximum = ::sysconf(_SC_ARG_MAX);
    if (maximum < 1 || maximum > kMaximumStartupBytes)
        return 0;
    return qsizetype(maximum);
}

} // namespace

std::optional<ProcessRecord> ownedProcess(pid_t pid, const ProcessInspection &processes)
{
    return processes.ownedRecord(pid);
}

Connection startupConnection(pid_t pid, const QString &endpoint, const QString &codexHome,
                             const ProcessInspection &processes)
{
    if (!ownedProcess(pid, processes))
        return Connection::unknown;
    const qsizetype limit = argumentLimit();
    if (limit == 0)
        return Connection::unknown;
    // The start-up record is read with the system argument size as its bound; if it or the
    // executable path is missing, the result is unknown.
    const auto startup = processes.startup(pid, limit);
    const auto executable = processes.executablePath(pid);
    if (!startup || !executable)
        return Connection::unknown;
    return startupConnection(*startup, *executable, endpoint, codexHome);
}

Connection startupConnection(const ProcessStartup &startup, const QString &executable,
                             const QString &endpoint, const QString &codexHome)
{
    // Between 1 and 127 arguments are accepted, and the executable path must be absolute.
    if (startup.arguments.isEmpty() || startup.arguments.size() > kMaximumArguments)
        return Connection::unknown;
    if (executable.isEmpty() || !executable.startsWith(QLatin1Char('/')))
        return Connection::unknown;
    // Every argument after the first must start with -psn_; any other argument means the launch
    // cannot be judged.
    for (qsizetype i = 1; i < startup.arguments.size(); ++i) {
        if (!QString::fromUtf8(startup.arguments[i]).startsWith(QLatin1String("-psn_")))
            return Connection::unknown;
    }

    // Only these six names are collected; the rest of the environment is ignored.
    static const QStringList collected{QStringLiteral("HOME"),
                                       QStringLiteral("PATH"),
                                       QStringLiteral("CODEX_HOME"),
                                       QStringLiteral("CODEX_ELECTRON_USER_DATA_PATH"),
                                       QStringLiteral("CODEX_APP_SERVER_FORCE_CLI"),
                                       QStringLiteral("CODEX_APP_SERVER_WS_URL")};
    QHash<QString, QString> environment;
    for (const QByteArray &entry : startup.environment) {
        // An empty entry ends the environment scan, while an entry without an equals sign is just
        // skipped.
        if (entry.isEmpty())
            break;
        const qsizetype equals = entry.indexOf('=');
        if (equals < 0)
            continue;
        const QString name = QString::fromUtf8(entry.left(equals));
        if (!collected.contains(name))
            continue;
        // A collected name that appears twice makes the environment ambiguous, so the result is
        // unknown.
        if (environment.contains(name))
            return Connection::unknown;
        environment.insert(name, QString::fromUtf8(entry.mid(equals + 1)));
    }

    const auto home = environment.constFind(QStringLiteral("HOME"));
    // HOME must equal the directory above the Codex home, for example /home/a for /home/a/.codex,
    // and PATH must be non-empty.
    if (home == environment.cend() || *home != parentDirectory(codexHome))
        return Connection::unknown;
    const auto path = environment.constFind(QStringLiteral("PATH"));
    if (path == environment.cend() || path->isEmpty())
        return Connection::unknown;
    // Either of these two variables, if present, makes the state unknown whatever its value.
    if (environment.contains(QStringLiteral("CODEX_ELECTRON_USER_DATA_PATH")) ||
        environment.contains(QStringLiteral("CODEX_APP_SERVER_FORCE_CLI")))
        return Connection::unknown;
    const auto codexHomeValue = environment.constFind(QStringLiteral("CODEX_HOME"));
    // CODEX_HOME may be absent, but if it is set it must equal the Codex home exactly.
    if (codexHomeValue != environment.cend() && *codexHomeValue != codexHome)
        return Connection::unknown;
    const auto url = environment.constFind(QStringLiteral("CODEX_APP_SERVER_WS_URL"));
    // Without a URL the instance was launched without the endpoint and needs a restart; a URL
    // equal to the endpoint means the launch was configured, and any other URL is unknown.
    if (url == environment.cend())
        return Connection::requiresRestart;
    return *url == endpoint ? Connection::launchConfigured : Connection::unknown;
}

std::vector<pid_t> bundledProcesses(pid_t root, const QString &ownerBundlePath,
                                    const ProcessInspection &processes)
{
    std::vector<pid_t> result;
    if (!ownedProcess(root, processes))
        return result;
    // The prefix is built from the resolved bundle path, because executables are compared by their
    // resolved paths too.
    const QString prefix = resolvedPath(ownerBundlePath) + QStringLiteral("/Contents/");
    const auto tree = processes.processTree();
    result.push_back(root);
    // A stack gives a depth-first walk; the root already counts toward the 32 before any child is
    // examined.
    std::vector<pid_t> work{root};
    while (!work.empty()) {
        const pid_t parent = work.back();
        work.pop_back();
        if (int(result.size()) >= kMaximumProcesses)
            break;
        std::vector<pid_t> children;
        // Children come from one snapshot of the tree, up to 32 per parent.
        for (const auto &[pid, itsParent] : tree) {
            if (itsParent == parent && int(children.size()) < kMaximumProcesses)
                children.push_back(pid);
        }
        for (const pid_t child : children) {
            if (int(result.size()) >= kMaximumProcesses)
                return result;
            // Each child is checked again on its own: it must be owned, its record must still name
            // the same parent, it must not already be listed, and its resolved executable must lie
            // under the bundle's Contents.
            if (child <= 0 || !processes.mayInspect())
                continue;
            const auto record = ownedProcess(child, processes);
            if (!record || record->parent != parent)
                continue;
            if (std::find(result.begin(), result.end(), child) != result.end())
                continue;
            const auto executable = processes.executablePath(child);
            if (!executable || !resolvedPath(*executable).startsWith(prefix))
                continue;
            result.push_back(child);
            work.push_back(child);
        }
    }
    return result;
}

bool hasSocketConnection(pid_t pid, const QString &path, const ProcessInspection &processes)
{
    if (!ownedProcess(pid, processes))
        return false;
    // At most 2047 descriptors are examined; an unreadable list counts as no connection.
    const auto peers = processes.unixSocketPeers(pid, kMaximumDescriptors);
    if (!peers)
        return false;
    // Peers are compared as exact strings, without resolving paths.
    return std::any_of(peers->cbegin(), peers->cend(),
                       [&path](const QByteArray &peer) { return QString::fromUtf8(peer) == path; });
}

std::optional<QString> peerSocketPath(const QString &alias, const std::optional<QString> &verifiedConnectPath)
{
    // No verified path, or one equal to the alias, gives the alias; distinct paths that resolve to
    // the same file give the verified path; otherwise there is none.
    if (!verifiedConnectPath || *verifiedConnectPath == alias)
        return alias;
    if (resolvedPath(alias) == resolvedPath(*verifiedConnectPath))
        return verifiedConnectPath;
    return std::nullopt;
}

} // namespace veltrano::CodexDesktopProcess
