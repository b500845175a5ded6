#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace veltrano {

// What the kernel reports of one process.
struct ProcessRecord {
    pid_t pid = 0;
    pid_t parent = 0;
    uid_t uid = 0; // effective
    uid_t realUid = 0;
};

// How a process was started: its program name and arguments, and its initial environment.
struct ProcessStartup {
    QList<QByteArray> arguments;
    QList<QByteArray> environment; // NAME=VALUE entries in order
};

// A running instance of an application bundle: a process whose executable is the bundle's main
// executable and whose parent's is not.
struct RunningApplication {
    pid_t pid = 0;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> bundlePath;
    std::optional<QString> executablePath;
    std::optional<qint64> launchDate; // start time, in clock ticks since boot

    bool operator==(const RunningApplication &) const = default;
};

// Read-only, bounded look at processes. The /proc implementation answers only about the caller's
// own processes and nothing while the caller is the super-user; the non-virtual members below
// apply the same refusals themselves, so that they hold whatever the implementation reports.
class ProcessInspection {
public:
    virtual ~ProcessInspection() = default;

    // The /proc implementation (sock_diag for socket peers).
    static const ProcessInspection &system();

    virtual uid_t callerUid() const = 0; // real
    virtual uid_t callerEffectiveUid() const = 0;
    // (pid, parent) of every process of the caller, in ascending pid order.
    virtual std::vector<std::pair<pid_t, pid_t>> processTree() const = 0;
    virtual std::optional<ProcessRecord> record(pid_t pid) const = 0;
    // The path of the executable the process runs, as the kernel names it (symbolic links
    // resolved when it started), without the kernel's " (deleted)" mark: a process keeps its
    // path when an update replaces the file. Whether it still runs that very file is the
    // guest check's question (CodeSignature).
    virtual std::optional<QString> executablePath(pid_t pid) const = 0;
    // At most `limit` bytes of arguments and as many of environment; none when either is longer.
    virtual std::optional<ProcessStartup> startup(pid_t pid, qsizetype limit) const = 0;
    // Start time in clock ticks since boot; none for a process that has ended (a zombie included).
    virtual std::optional<qint64> startTime(pid_t pid) const = 0;
    // The peer addresses of the process's connected Unix-domain sockets (the bytes of the path
    // up to the first zero byte); none when it has more than `maxDescriptors` open files.
    virtual std::optional<QList<QByteArray>> unixSocketPeers(pid_t pid, int maxDescriptors) const = 0;

    // Neither the real nor the effective user of the caller is the super-user, who would see
    // nothing of the user's processes.
    bool mayInspect() const;
    // The record of a process whose real and effective user are both the caller's.
    std::optional<ProcessRecord> ownedRecord(pid_t pid) const;

    // The caller's running instances of applications whose bundle identifier is `identifier`.
    std::vector<RunningApplication> runningApplications(const QString &identifier) const;
    // The instance has ended, or its pid now names another process.
    bool isTerminated(const RunningApplication &application) const;
};

// Symbolic links resolved where the path exists; otherwise the path cleaned.
QString resolvedPath(const QString &path);

} // namespace veltrano
