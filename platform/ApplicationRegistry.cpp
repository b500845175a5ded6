/*
 * Locates installed application bundles by scanning the search directories and matching each
 * bundle's identifier. The base class answers a batch by calling applicationPath once per
 * identifier. The directory-backed registry walks the directories once, keeps the first bundle for
 * each wanted identifier, and stops early once all are found. Search order follows
 * searchDirectories, then sorted relative path within each directory.
 */
#include "ApplicationRegistry.h"

#include "Bundle.h"

#include <QDir>
#include <QFileInfo>

namespace veltrano {

namespace {

class DirectoryRegistry final : public ApplicationRegistry {
public:
    std::optional<QString> applicationPath(const QString &identifier) const override
    {
        for (const QString &directory : searchDirectories()) {
            for (const QString &candidate : bundlesIn(directory)) {
                if (Bundle(candidate).identifier() == identifier)
                    return candidate;
            }
        }
        return std::nullopt;
    }

    QHash<QString, QString> applicationPaths(const QStringList &identifiers) const override
    {
        QHash<QString, QString> found;
        for (const QString &directory : searchDirectories()) {
            for (const QString &candidate : bundlesIn(directory)) {
                const auto identifier = Bundle(candidate).identifier();
                // Skipping identifiers already found keeps the first candidate in search order,
                // which is the same bundle applicationPath would return.
                if (identifier && identifiers.contains(*identifier) && !found.contains(*identifier)) {
                    found.insert(*identifier, candidate);
                    // If identifiers repeats an entry, found can never reach its size, so the walk
                    // just runs to the end with the same result.
                    if (found.size() == identifiers.size())
                        return found;
                }
            }
        }
        return found;
    }

private:
    // *.app directories at depth 1 and 2 (not inside another bundle), in sorted relative-path order.
    static QStringList bundlesIn(const QString &directory)
    {
        QStringList relative;
        const QDir root(directory);
        const auto entries = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // A .app entry at depth 1 is taken without looking inside it, so bundles nested in
            // another bundle are never listed.
            if (entry.fileName().endsWith(QLatin1String(".app"))) {
                relative.append(entry.fileName());
                continue;
            }
            const QDir inner(entry.filePath());
            for (const QString &name :
                 inner.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
                if (name.endsWith(QLatin1String(".app")))
                    relative.append(entry.fileName() + QLatin1Char('/') + name);
            }
        }
        // Sorting the combined relative paths interleaves depths, so "Tools/A.app" comes before
        // "Z.app".
        relative.sort();
        QStringList paths;
        for (const QString &path : std::as_const(relative))
            paths.append(root.filePath(path));
        return paths;
    }
};

} // namespace

QHash<QString, QString> ApplicationRegistry::applicationPaths(const QStringList &identifiers) const
{
    QHash<QString, QString> found;
    for (const QString &identifier : identifiers) {
        if (const auto path = applicationPath(identifier))
            found.insert(identifier, *path);
    }
    return found;
}

const ApplicationRegistry &ApplicationRegistry::system()
{
    static const DirectoryRegistry registry;
    return registry;
}

QStringList ApplicationRegistry::searchDirectories()
{
    // A variable that is set but empty yields no directories rather than the defaults.
    if (qEnvironmentVariableIsSet("VELTRANO_APPLICATION_DIRS"))
        return qEnvironmentVariable("VELTRANO_APPLICATION_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return {QDir::homePath() + QStringLiteral("/Applications"), QStringLiteral("/Applications"),
            QStringLiteral("/opt")};
}

} // namespace veltrano
