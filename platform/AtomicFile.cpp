#include "AtomicFile.h"
#include "FileDescriptor.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrano {

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype remaining = bytes.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd, data, size_t(remaining));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        remaining -= written;
    }
    return true;
}

void syncDirectory(const QByteArray &directory)
{
    // Makes the rename itself durable; a failure here leaves a complete file either way.
    FileDescriptor fd(::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

} // namespace

void writeFileAtomically(const QByteArray &bytes, const QString &target, mode_t permissions)
{
    const QFileInfo info(target);
    const QString name = QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                         QStringLiteral(".tmp");
    const QByteArray directory = QFile::encodeName(info.absolutePath());
    const QByteArray temporary = directory + '/' + QFile::encodeName(name);
    const QByteArray destination = QFile::encodeName(info.absoluteFilePath());

    FileDescriptor fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions));
    if (fd.get() < 0)
        throw AtomicWriteError(AtomicWriteError::Stage::create, errno);
    // Held until the rename: a temporary file nobody holds belongs to a writer that died.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);

    struct RemoveTemporary {
        const QByteArray &path;
        ~RemoveTemporary() { ::unlink(path.constData()); }
    } removeTemporary{temporary};

    // The umask must not loosen or tighten what the caller asked for.
    if (::fchmod(fd.get(), permissions) != 0)
        throw AtomicWriteError(AtomicWriteError::Stage::create, errno);
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0)
        throw AtomicWriteError(AtomicWriteError::Stage::write, errno);
    if (::rename(temporary.constData(), destination.constData()) != 0)
        throw AtomicWriteError(AtomicWriteError::Stage::rename, errno);
    syncDirectory(directory);
}

bool isTemporaryFileName(QByteArrayView name)
{
    // "." + UUID + ".tmp": upper case as writeFileAtomically names them, lower case as the host
    // service does. One case throughout; a mixed name is nobody's.
    static constexpr QByteArrayView shape = ".XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.tmp";
    if (name.size() != shape.size())
        return false;
    bool upper = false;
    bool lower = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name.at(i);
        if (shape.at(i) != 'X') {
            if (c != shape.at(i))
                return false;
        } else if (c >= 'A' && c <= 'F') {
            upper = true;
        } else if (c >= 'a' && c <= 'f') {
            lower = true;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return !(upper && lower);
}

int removeUnheldFiles(int directoryFd, const std::function<bool(QByteArrayView)> &matches,
                      std::chrono::seconds minimumAge)
{
    // The stream gets its own descriptor; the caller's stays valid for the *at calls.
    DIR *stream = ::fdopendir(::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0));
    if (!stream)
        return 0;
    const auto closeStream = qScopeGuard([stream] { ::closedir(stream); });
    const time_t newest = ::time(nullptr) - time_t(minimumAge.count());
    int removed = 0;
    while (const dirent *entry = ::readdir(stream)) {
        if (!matches(QByteArrayView(entry->d_name)))
            continue;
        struct stat info {};
        if (::fstatat(directoryFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_mtime > newest)
            continue;
        const FileDescriptor file(
            ::openat(directoryFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A writer that is still at work holds the lock.
        if (file.get() < 0 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::unlinkat(directoryFd, entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

int removeStaleTemporaryFiles(const QString &directory, std::chrono::seconds minimumAge)
{
    const FileDescriptor directoryFd(
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directoryFd.get() < 0)
        return 0;
    return removeUnheldFiles(directoryFd.get(), isTemporaryFileName, minimumAge);
}

} // namespace veltrano
