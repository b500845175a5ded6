/*
 * Answers questions about the caller's own processes from /proc, and maps socket inodes to peers
 * with a single netlink sock_diag dump. LinuxProcessInspection implements the virtual queries, and
 * system() hands out its one function-local instance. The base class's non-virtual members build
 * on those queries. runningApplications walks processTree, caches executable paths and bundle
 * facts for one scan, and keeps each process whose bundle identifier and main executable match. It
 * also stores each process's start time, so that isTerminated can later tell a reused pid from the
 * same process.
 */
#include "ProcessInspection.h"
#include "FileDescriptor.h"

#include "Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrano {

namespace {

// Size of the readlink buffer; a target that fills all 4096 bytes is treated as possibly truncated
// and refused.
constexpr qsizetype kPathBytes = 4096;

// Owns a DIR handle and closes it once; get() is null when opendir failed, and copying is disabled
// so closedir cannot run twice.
class Directory {
public:
    explicit Directory(const QByteArray &path) : m_dir(::opendir(path.constData())) {}
    ~Directory()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;
    DIR *get() const { return m_dir; }

private:
    DIR *m_dir;
};

// An empty entry gives "/proc/<pid>/", the process directory itself, which ownedEntry stats.
QByteArray procPath(pid_t pid, const char *entry)
{
    return "/proc/" + QByteArray::number(pid) + '/' + entry;
}

// Reads at most `limit` bytes; none on failure, or when the file holds more than `limit`.
std::optional<QByteArray> readBounded(const QByteArray &path, qsizetype limit)
{
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        // The size is checked before appending, so memory stays within the limit; e.g. with a
        // limit of 4096, a first read of 5000 bytes returns none at once.
        if (bytes.size() + n > limit)
            return std::nullopt;
        bytes.append(buffer, n);
    }
}

// Accepts only all-digit names that start with 1 to 9, which skips ".", "..", "self" and names
// with a leading zero.
std::optional<pid_t> parsePid(const char *name)
{
    if (!name || *name < '1' || *name > '9')
        return std::nullopt;
    long value = 0;
    for (const char *p = name; *p; ++p) {
        // The check before each multiply keeps value within ten times INT_MAX/10 plus one digit;
        // the final check then rejects e.g. "2147483648", while "2147483647" passes.
        if (*p < '0' || *p > '9' || value > INT_MAX / 10)
            return std::nullopt;
        value = value * 10 + (*p - '0');
    }
    return value <= INT_MAX ? std::optional<pid_t>(pid_t(value)) : std::nullopt;
}

// Fields after the command name of /proc/<pid>/stat: field 3 (state) is index 0.
std::optional<QList<QByteArray>> statFields(pid_t pid)
{
    const auto stat = readBounded(procPath(pid, "stat"), 4096);
    if (!stat)
        return std::nullopt;
    // The command name can contain ')' and spaces, so the last parenthesis is taken as the end of
    // it.
    const qsizetype close = stat->lastIndexOf(')');
    // Refuses a line that ends at the parenthesis; mid(close + 2) skips the ") " before the state
    // field.
    if (close < 0 || close + 2 > stat->size())
        return std::nullopt;
    // With the state at index 0, the parent pid (field 4) is at index 1 and the start time (field
    // 22) at index 19.
    return stat->mid(close + 2).trimmed().split(' ');
}

// Every Unix socket in an established state: inode -> (peer inode, bound name).
struct UnixSocket {
    // Zero when the kernel sent no peer attribute.
    quint32 peer = 0;
    QByteArray name;
};

// Sends one dump request and reads replies until NLMSG_DONE; an error message, a failed recv or an
// early end of stream gives none, so a partial table is not returned.
std::optional<QHash<quint32, UnixSocket>> establishedUnixSockets()
{
    FileDescriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = 1U << 1; // TCP_ESTABLISHED: connected sockets and their peers
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel) < 0)
        return std::nullopt;

    QHash<quint32, UnixSocket> sockets;
    // Aligned so that the nlmsghdr casts over the buffer are aligned too.
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t received = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (received == 0)
            return std::nullopt;
        // NLMSG_NEXT counts this down, and one recv can carry several messages.
        int remaining = int(received);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return sockets;
            if (header->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            // Messages too short to hold a unix_diag_msg are skipped.
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                continue;
            const auto *diag = static_cast<const unix_diag_msg *>(NLMSG_DATA(header));
            UnixSocket socket;
            // The attributes follow the fixed unix_diag_msg within the message's length.
            int attributesLength = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
            for (auto *attribute = reinterpret_cast<rtattr *>(const_cast<unix_diag_msg *>(diag + 1));
                 RTA_OK(attribute, attributesLength); attribute = RTA_NEXT(attribute, attributesLength)) {
                const auto *data = static_cast<const char *>(RTA_DATA(attribute));
                const int length = int(RTA_PAYLOAD(attribute));
                if (attribute->rta_type == UNIX_DIAG_NAME)
                    socket.name = QByteArray(data, length);
                else if (attribute->rta_type == UNIX_DIAG_PEER && length >= int(sizeof(quint32)))
                    std::memcpy(&socket.peer, data, sizeof(quint32));
            }
            // Keyed by the socket's own inode; a repeated inode keeps the last entry.
            sockets.insert(diag->udiag_ino, socket);
        }
    }
}

class LinuxProcessInspection final : public ProcessInspection {
public:
    uid_t callerUid() const override { return ::getuid(); }
    uid_t callerEffectiveUid() const override { return ::geteuid(); }

    // The process's /proc entry belongs to the caller (cheap filter before reading anything).
    bool ownedEntry(pid_t pid) const
    {
        struct stat info {};
        // Compares the owner of /proc/<pid> with the caller's real uid before anything is read
        // from it.
        return ::stat(procPath(pid, "").constData(), &info) == 0 && info.st_uid == ::getuid();
    }

    // Processes that disappear between readdir and the stat read are skipped; sorting the pairs
    // orders them by pid.
    std::vector<std::pair<pid_t, pid_t>> processTree() const override
    {
        std::vector<std::pair<pid_t, pid_t>> tree;
        if (!mayInspect())
            return tree;
        Directory proc("/proc");
        if (!proc.get())
            return tree;
        const uid_t uid = ::getuid();
        while (const dirent *entry = ::readdir(proc.get())) {
            const auto pid = parsePid(entry->d_name);
            if (!pid)
                continue;
            struct stat info {};
            // fstatat relative to the open /proc handle applies the same owner check as ownedEntry
            // without building a path.
            if (::fstatat(dirfd(proc.get()), entry->d_name, &info, 0) != 0 || info.st_uid != uid)
                continue;
            const auto fields = statFields(*pid);
            if (!fields || fields->size() < 2)
                continue;
            bool ok = false;
            const pid_t parent = fields->at(1).toInt(&ok);
            if (ok)
                tree.emplace_back(*pid, parent);
        }
        std::sort(tree.begin(), tree.end());
        return tree;
    }

    std::optional<ProcessRecord> record(pid_t pid) const override
    {
        if (pid <= 0 || !mayInspect())
            return std::nullopt;
        // The Uid line lists real, effective, saved and filesystem ids; e.g.
        // "Uid:\t1000\t1000\t1000\t1000" gives real 1000 and effective 1000.
        const auto status = readBounded(procPath(pid, "status"), 65536);
        if (!status)
            return std::nullopt;
        ProcessRecord record;
        record.pid = pid;
        bool haveParent = false;
        bool haveUid = false;
        for (const QByteArray &line : status->split('\n')) {
            if (line.startsWith("PPid:")) {
                record.parent = line.mid(5).trimmed().toInt(&haveParent);
            } else if (line.startsWith("Uid:")) {
                // simplified() turns the tab separators into single spaces before splitting.
                const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
                bool realOk = false;
                bool effectiveOk = false;
                if (ids.size() >= 2) {
                    record.realUid = ids[0].toUInt(&realOk);
                    record.uid = ids[1].toUInt(&effectiveOk);
                }
                haveUid = realOk && effectiveOk;
            }
        }
        // Both lines must parse, and both ids must equal the caller's real uid; otherwise the
        // result is none.
        if (!haveParent || !haveUid || record.uid != ::getuid() || record.realUid != ::getuid())
            return std::nullopt;
        return record;
    }

    std::optional<QString> executablePath(pid_t pid) const override
    {
        if (pid <= 0 || !mayInspect() || !ownedEntry(pid))
            return std::nullopt;
        const QByteArray link = procPath(pid, "exe");
        char buffer[kPathBytes];
        // readlink does not terminate the result, so the length bounds the copy, and a length
        // equal to the buffer size may be truncated.
        const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
        if (length <= 0 || length >= ssize_t(sizeof buffer))
            return std::nullopt;
        return QFile::decodeName(withoutDeletedMark(link, QByteArray(buffer, length)));
    }

    std::optional<ProcessStartup> startup(pid_t pid, qsizetype limit) const override
    {
        // record() runs both before and after the reads, so the result belongs to a pid that still
        // passes the owner check once reading is done; the limit applies separately to arguments
        // and environment.
        if (pid <= 0 || limit <= 0 || !mayInspect() || !record(pid))
            return std::nullopt;
        const auto arguments = readBounded(procPath(pid, "cmdline"), limit);
        const auto environment = readBounded(procPath(pid, "environ"), limit);
        if (!arguments || !environment || !record(pid))
            return std::nullopt;
        return ProcessStartup{splitStrings(*arguments), splitStrings(*environment)};
    }

    std::optional<qint64> startTime(pid_t pid) const override
    {
        if (pid <= 0 || !mayInspect() || !ownedEntry(pid))
            return std::nullopt;
        const auto fields = statFields(pid);
        // field 3 is the state, field 22 the start time
        if (!fields || fields->size() < 20 || fields->at(0) == "Z" || fields->at(0) == "X")
            return std::nullopt;
        bool ok = false;
        const qint64 ticks = fields->at(19).toLongLong(&ok);
        return ok ? std::optional<qint64>(ticks) : std::nullopt;
    }

    std::optional<QList<QByteArray>> unixSocketPeers(pid_t pid, int maxDescriptors) const override
    {
        if (pid <= 0 || !mayInspect() || !record(pid))
            return std::nullopt;
        const QByteArray fdDirectory = procPath(pid, "fd");
        Directory directory(fdDirectory);
        if (!directory.get())
            return std::nullopt;
        std::vector<quint32> inodes;
        int descriptors = 0;
        while (const dirent *entry = ::readdir(directory.get())) {
            // Skips "." and ".."; every other entry counts toward maxDescriptors, and the scan
            // stops with none as soon as the count passes it.
            if (entry->d_name[0] == '.')
                continue;
            if (++descriptors > maxDescriptors)
                return std::nullopt;
            char target[64];
            // One byte is held back from the buffer, and length bounds the view; a target like
            // "socket:[4026]" fits easily.
            const ssize_t length =
                ::readlinkat(dirfd(directory.get()), entry->d_name, target, sizeof target - 1);
            if (length <= 0)
                continue;
            const QByteArrayView link(target, length);
            if (!link.startsWith("socket:[") || !link.endsWith(']'))
                continue;
            bool ok = false;
            // Drops the 8 bytes of "socket:[" and the closing bracket; "socket:[4026]" (13 bytes)
            // gives sliced(8, 4) = "4026".
            const quint32 inode = link.sliced(8, link.size() - 9).toUInt(&ok);
            if (ok)
                inodes.push_back(inode);
        }
        QList<QByteArray> peers;
        // Confirms the pid is still the caller's before the system-wide dump; with no sockets, the
        // answer is an empty list, not none.
        if (inodes.empty() || !record(pid))
            return peers;
        const auto sockets = establishedUnixSockets();
        if (!sockets)
            return std::nullopt;
        for (const quint32 inode : inodes) {
            const auto own = sockets->constFind(inode);
            // Only established sockets are in the table; a socket without a reported peer is
            // skipped.
            if (own == sockets->cend() || own->peer == 0)
                continue;
            const auto peer = sockets->constFind(own->peer);
            if (peer == sockets->cend())
                continue;
            const qsizetype zero = peer->name.indexOf('\0');
            // A name with no zero byte is kept whole; otherwise it is cut at the first zero byte.
            peers.append(zero < 0 ? peer->name : peer->name.left(zero));
        }
        return peers;
    }

private:
    // The kernel appends " (deleted)" to the name of a file that was removed or renamed over;
    // a file that really carries that name is the running one itself.
    static QByteArray withoutDeletedMark(const QByteArray &link, const QByteArray &path)
    {
        static constexpr QByteArrayView mark(" (deleted)");
        // /proc/<pid>/exe stats the running file even after removal, so matching device and inode
        // means the marked name is the file's real name.
        if (!path.endsWith(mark))
            return path;
        struct stat running {};
        struct stat named {};
        if (::stat(link.constData(), &running) == 0 && ::stat(path.constData(), &named) == 0 &&
            running.st_dev == named.st_dev && running.st_ino == named.st_ino)
            return path;
        // Removes the 10 bytes of " (deleted)".
        return path.chopped(mark.size());
    }

    static QList<QByteArray> splitStrings(const QByteArray &block)
    {
        // The blocks are zero-terminated strings, so "a\0b\0" splits into "a", "b" and a trailing
        // empty piece, which is dropped.
        QList<QByteArray> strings = block.split('\0');
        if (!strings.isEmpty() && strings.last().isEmpty())
            strings.removeLast();
        return strings;
    }
};

} // namespace

// Built on the first call and shared after that.
const ProcessInspection &ProcessInspection::system()
{
    static const LinuxProcessInspection inspection;
    return inspection;
}

QString resolvedPath(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty when the path does not exist, so the cleaned path is used
    // instead.
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

bool ProcessInspection::mayInspect() const
{
    return callerUid() != 0 && callerEffectiveUid() != 0;
}

std::optional<ProcessRecord> ProcessInspection::ownedRecord(pid_t pid) const
{
    if (pid <= 0 || !mayInspect())
        return std::nullopt;
    const uid_t caller = callerUid();
    auto found = record(pid);
    // Repeats the pid and uid checks so that ownedRecord holds for any implementation of record().
    if (!found || found->pid != pid || found->uid != caller || found->realUid != caller)
        return std::nullopt;
    return found;
}

std::vector<RunningApplication> ProcessInspection::runningApplications(const QString &identifier) const
{
    std::vector<RunningApplication> applications;
    if (!mayInspect())
        return applications;
    const auto tree = processTree();
    struct BundleFacts {
        std::optional<QString> identifier;
        std::optional<QString> mainExecutable;
    };
    QHash<QString, BundleFacts> bundles; // read once per scan
    QHash<pid_t, std::optional<QString>> executables;
    // Caches failures too, so each pid's executable is looked up at most once per scan, whether as
    // a process or as a parent.
    const auto executableOf = [&](pid_t pid) {
        auto found = executables.constFind(pid);
        if (found == executables.cend())
            found = executables.insert(pid, executablePath(pid));
        return *found;
    };
    for (const auto &[pid, parent] : tree) {
        const auto executable = executableOf(pid);
        if (!executable)
            continue;
        const auto bundlePath = Bundle::containingBundlePath(*executable);
        if (!bundlePath)
            continue;
        auto facts = bundles.constFind(*bundlePath);
        if (facts == bundles.cend()) {
            const Bundle bundle(*bundlePath);
            const auto main = bundle.executablePath();
            facts = bundles.insert(
                *bundlePath,
                {bundle.identifier(), main ? std::optional<QString>(resolvedPath(*main)) : std::nullopt});
        }
        // A bundle without an identifier or a main executable holds an empty optional, which is
        // unequal here, so its processes are skipped.
        if (facts->identifier != identifier || facts->mainExecutable != executable)
            continue;
        const auto bundleIdentifier = facts->identifier;
        // A parent that is not the caller's, or not readable, yields none and so does not match.
        if (executableOf(parent) == executable)
            continue; // a process the instance started from its own executable
        if (!ownedRecord(pid))
            continue;
        const auto started = startTime(pid);
        if (!started)
            continue;
        applications.push_back({pid, bundleIdentifier, *bundlePath, *executable, started});
    }
    return applications;
}

bool ProcessInspection::isTerminated(const RunningApplication &application) const
{
    const auto started = startTime(application.pid);
    // A pid reused by a later process reports a different start time, so it counts as ended.
    return !started || started != application.launchDate;
}

} // namespace veltrano
