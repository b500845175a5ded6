#include "CodeSignature.h"

#include "Bundle.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace veltrano {

namespace {

// Only root or the user can have changed the item: it is what it claims to be (no symbolic
// link), owned by one of them and writable by nobody else.
bool isProtected(const QString &path, mode_t type)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || (info.st_mode & S_IFMT) != type)
        return false;
    if (info.st_uid != 0 && info.st_uid != ::getuid())
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// One plain name: no folder of its own, no way out of its folder.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

// `tool` lies inside `resources` (as given, before resolving) and every folder from there to it
// is protected, as is the tool itself.
bool isProtectedTool(const QString &resources, const QString &resolvedResources, const QString &tool)
{
    const QString prefix = resources + QLatin1Char('/');
    if (!tool.startsWith(prefix))
        return false;
    const QStringList parts = tool.mid(prefix.size()).split(QLatin1Char('/'));
    QString path = resolvedResources;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!isPlainName(parts[i]))
            return false;
        path += QLatin1Char('/') + parts[i];
        if (!isProtected(path, i + 1 == parts.size() ? S_IFREG : S_IFDIR))
            return false;
    }
    return true;
}

class OwnershipSignature final : public CodeSignature {
public:
    bool staticCheck(const QString &bundlePath, const QString &identifier,
                     const std::optional<QString> &tool) const override
    {
        const QString root = QFileInfo(bundlePath).canonicalFilePath();
        if (root.isEmpty() || !isProtected(root, S_IFDIR))
            return false;
        const QString contents = root + QStringLiteral("/Contents");
        const QString resources = contents + QStringLiteral("/Resources");
        if (!isProtected(contents, S_IFDIR) ||
            !isProtected(contents + QStringLiteral("/Info.plist"), S_IFREG) ||
            !isProtected(contents + QStringLiteral("/MacOS"), S_IFDIR) || !isProtected(resources, S_IFDIR))
            return false;
        const Bundle bundle(root);
        if (bundle.identifier() != identifier)
            return false;
        const auto name = bundle.infoString(QStringLiteral("CFBundleExecutable"));
        if (!name || !isPlainName(*name) ||
            !isProtected(contents + QStringLiteral("/MacOS/") + *name, S_IFREG))
            return false;
        return !tool || isProtectedTool(bundlePath + QStringLiteral("/Contents/Resources"), resources, *tool);
    }

    bool guestCheck(pid_t pid, const QString &bundlePath, const QString &identifier) const override
    {
        if (pid <= 0)
            return false;
        const auto main = Bundle(bundlePath).executablePath();
        if (!main)
            return false;
        // /proc/PID/exe opens the file the process runs, even when its name is gone
        struct stat running {};
        struct stat installed {};
        const QByteArray exe = "/proc/" + QByteArray::number(pid) + "/exe";
        if (::stat(exe.constData(), &running) != 0 ||
            ::stat(QFile::encodeName(*main).constData(), &installed) != 0 ||
            running.st_dev != installed.st_dev || running.st_ino != installed.st_ino)
            return false;
        return staticCheck(bundlePath, identifier, std::nullopt);
    }
};

} // namespace

const CodeSignature &CodeSignature::system()
{
    static const OwnershipSignature signature;
    return signature;
}

} // namespace veltrano
