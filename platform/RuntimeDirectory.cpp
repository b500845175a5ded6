/*
 * Picks a per-user directory for runtime files. XDG_RUNTIME_DIR is used as given when it is
 * absolute; otherwise it creates or reuses <root>/veltrano-<uid> and throws SystemError unless
 * that is a real directory owned by the user with mode 0700.
 */
#include "RuntimeDirectory.h"

#include "Errors.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrano {

QString runtimeDirectory()
{
    return runtimeDirectory(qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/tmp"));
}

QString runtimeDirectory(const QString &xdgRuntimeDir, const QString &temporaryRoot)
{
    if (!xdgRuntimeDir.isEmpty() && QDir::isAbsolutePath(xdgRuntimeDir))
        return QDir::cleanPath(xdgRuntimeDir);
    const QString path = temporaryRoot + QStringLiteral("/veltrano-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is accepted so an existing directory is reused; the checks below vet it.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw SystemError::posix(errno, QStringLiteral("无法创建运行目录。"));
    struct stat status {};
    // lstat does not follow links, so a symbolic link at the path fails the S_ISDIR check.
    if (::lstat(native.constData(), &status) != 0)
        throw SystemError::posix(errno, QStringLiteral("无法读取运行目录。"));
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & 07777) != 0700)
        throw SystemError::posix(EPERM, QStringLiteral("运行目录不属于当前用户或权限过宽。"));
    return path;
}

} // namespace veltrano
