#include "Bundle.h"

#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace veltrano {

// cleanPath drops any trailing slash and "." parts, so the paths appended below never contain
// "//".
Bundle::Bundle(QString path) : m_path(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
{
    QFile file(infoPlistPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Only the map from a successful parse is kept; a throwing parse leaves the information empty
    // instead of failing the construction.
    try {
        m_info = readPropertyList(file.readAll()).toMap();
    } catch (const std::exception &) {
        m_info.clear();
    }
}

std::optional<QString> Bundle::containingBundlePath(const QString &executablePath)
{
    // .../<name>.app/Contents/MacOS/<executable>
    const QStringList parts =
        QDir::cleanPath(QFileInfo(executablePath).absoluteFilePath()).split(QLatin1Char('/'));
    const qsizetype n = parts.size();
    // For "/opt/X.app/Contents/MacOS/x" the split gives ["", "opt", "X.app", "Contents", "MacOS",
    // "x"], so n is 6, and mid(0, 3) joins to "/opt/X.app".
    if (n < 4 || parts[n - 2] != QLatin1String("MacOS") || parts[n - 3] != QLatin1String("Contents") ||
        !parts[n - 4].endsWith(QLatin1String(".app")))
        return std::nullopt;
    return parts.mid(0, n - 3).join(QLatin1Char('/'));
}

Bundle Bundle::main()
{
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (const auto bundle = containingBundlePath(executable))
        return Bundle(*bundle);
    return Bundle(QFileInfo(executable).absolutePath());
}

QString Bundle::contentsPath() const
{
    return m_path + QStringLiteral("/Contents");
}
QString Bundle::infoPlistPath() const
{
    return contentsPath() + QStringLiteral("/Info.plist");
}
QString Bundle::resourcesPath() const
{
    return contentsPath() + QStringLiteral("/Resources");
}
QString Bundle::helpersPath() const
{
    return contentsPath() + QStringLiteral("/Helpers");
}
QString Bundle::executableDirectory() const
{
    return contentsPath() + QStringLiteral("/MacOS");
}

std::optional<QString> Bundle::executablePath() const
{
    const auto name = infoString(QStringLiteral("CFBundleExecutable"));
    // An empty name would resolve to the MacOS directory itself, so it counts as absent.
    if (!name || name->isEmpty())
        return std::nullopt;
    return executableDirectory() + QLatin1Char('/') + *name;
}

std::optional<QString> Bundle::resourcePath(const QString &name, const QString &extension,
                                            const QString &subdirectory) const
{
    QString path = resourcesPath();
    if (!subdirectory.isEmpty())
        path += QLatin1Char('/') + subdirectory;
    path += QLatin1Char('/') + name;
    if (!extension.isEmpty())
        path += QLatin1Char('.') + extension;
    // Checks existence only, so a directory with that name also matches.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

std::optional<QString> Bundle::infoString(const QString &key) const
{
    const QVariant value = m_info.value(key);
    // A value of any other type yields nullopt, even if it could be converted to a string.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace veltrano
