#include "PackageFile.h"

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrano {

namespace {

[[noreturn]] void fail(int error, const QString &description)
{
    throw SystemError::posix(error, description);
}

constexpr QByteArrayView kHiddenPrefix = ".Veltrano-download-";
constexpr qsizetype kHiddenRandomBytes = 6;

// The file system does not offer anonymous files (EISDIR: a kernel that predates them).
bool isUnsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The prefix and the random bytes in lower-case hexadecimal, as createFile() names them.
bool isHiddenName(QByteArrayView name)
{
    if (name.size() != kHiddenPrefix.size() + 2 * kHiddenRandomBytes || !name.startsWith(kHiddenPrefix))
        return false;
    for (const char c : name.sliced(kHiddenPrefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

PackageFile::PackageFile(const QString &folder, Mode mode)
    : m_folder(folder), m_mode(mode), m_directory(openFolder(folder)), m_fd(createFile())
{
}

FileDescriptor PackageFile::openFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(errno, QStringLiteral("无法打开下载文件夹。"));
    return FileDescriptor(fd);
}

FileDescriptor PackageFile::createFile()
{
    // A hidden file that an earlier download could not remove (its folder was made read-only
    // meanwhile, or it was killed) holds a whole or partial package nobody will name.
    removeUnheldFiles(m_directory.get(), isHiddenName);
    if (m_mode == Mode::anonymous) {
        const int fd = ::openat(m_directory.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
        if (fd >= 0)
            return FileDescriptor(fd);
        if (!isUnsupported(errno))
            fail(errno, QStringLiteral("无法在下载文件夹中创建文件。"));
        m_mode = Mode::hiddenName;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = kHiddenPrefix.toByteArray() + secureRandomBytes(kHiddenRandomBytes).toHex();
        const int fd =
            ::openat(m_directory.get(), name.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Held while we are at work: an unheld one was left behind.
            ::flock(fd, LOCK_EX | LOCK_NB);
            m_hiddenName = name;
            return FileDescriptor(fd);
        }
        if (errno != EEXIST)
            break;
    }
    fail(errno, QStringLiteral("无法在下载文件夹中创建文件。"));
}

PackageFile::~PackageFile()
{
    if (!m_hiddenName.isEmpty())
        ::unlinkat(m_directory.get(), m_hiddenName.constData(), 0);
}

void PackageFile::write(QByteArrayView data)
{
    const char *at = data.data();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd.get(), at, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, QStringLiteral("无法写入下载文件。"));
        }
        at += written;
        left -= written;
    }
}

qint64 PackageFile::length() const
{
    const off_t end = ::lseek(m_fd.get(), 0, SEEK_END);
    if (end < 0)
        fail(errno, QStringLiteral("无法读取下载文件。"));
    return qint64(end);
}

bool PackageFile::tryLink(const QString &name)
{
    const QByteArray target = QFile::encodeName(name);
    if (m_mode == Mode::anonymous) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd.get());
        if (::linkat(AT_FDCWD, self.constData(), m_directory.get(), target.constData(), AT_SYMLINK_FOLLOW) ==
            0)
            return true;
        if (errno == EEXIST)
            return false;
        fail(errno, QStringLiteral("无法保存安装包。"));
    }
    if (::renameat2(m_directory.get(), m_hiddenName.constData(), m_directory.get(), target.constData(),
                    RENAME_NOREPLACE) == 0) {
        m_hiddenName.clear();
        return true;
    }
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        fail(errno, QStringLiteral("无法保存安装包。"));
    // No RENAME_NOREPLACE here: a hard link never replaces a name either.
    if (::linkat(m_directory.get(), m_hiddenName.constData(), m_directory.get(), target.constData(), 0) !=
        0) {
        if (errno == EEXIST)
            return false;
        fail(errno, QStringLiteral("无法保存安装包。"));
    }
    ::unlinkat(m_directory.get(), m_hiddenName.constData(), 0);
    m_hiddenName.clear();
    return true;
}

void PackageFile::checkFolder() const
{
    // The folder moved (renamed, or replaced by another of that name) since the download began:
    // a name given through our descriptor would not be at the path we answer.
    struct stat opened {};
    struct stat named {};
    if (::fstat(m_directory.get(), &opened) != 0 ||
        ::stat(QFile::encodeName(m_folder).constData(), &named) != 0)
        fail(errno, QStringLiteral("无法保存安装包。"));
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        fail(ENOENT, QStringLiteral("无法保存安装包。"));
}

QString PackageFile::publish(const QString &stem, const QString &extension)
{
    checkFolder();
    for (int counter = 1;; ++counter) {
        const QString name =
            counter == 1 ? stem + extension : stem + QStringLiteral(" (%1)").arg(counter) + extension;
        if (tryLink(name))
            return m_folder + QLatin1Char('/') + name;
    }
}

} // namespace veltrano
