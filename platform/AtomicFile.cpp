#include "AtomicFile.h"
#include "FileDescriptor.h"

#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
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
    const QString name = QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                         + QStringLiteral(".tmp");
    const QByteArray directory = QFile::encodeName(info.absolutePath());
    const QByteArray temporary = directory + '/' + QFile::encodeName(name);
    const QByteArray destination = QFile::encodeName(info.absoluteFilePath());

    FileDescriptor fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions));
    if (fd.get() < 0)
        throw AtomicWriteError(AtomicWriteError::Stage::Create, errno);

    struct RemoveTemporary {
        const QByteArray &path;
        ~RemoveTemporary() { ::unlink(path.constData()); }
    } removeTemporary{temporary};

    // The umask must not loosen or tighten what the caller asked for.
    if (::fchmod(fd.get(), permissions) != 0)
        throw AtomicWriteError(AtomicWriteError::Stage::Create, errno);
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0)
        throw AtomicWriteError(AtomicWriteError::Stage::Write, errno);
    if (::close(fd.release()) != 0)
        throw AtomicWriteError(AtomicWriteError::Stage::Write, errno);
    if (::rename(temporary.constData(), destination.constData()) != 0)
        throw AtomicWriteError(AtomicWriteError::Stage::Rename, errno);
    syncDirectory(directory);
}

} // namespace veltrano
