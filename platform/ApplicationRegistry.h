#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

// Finds an installed application bundle by its bundle identifier.
class ApplicationRegistry {
public:
    virtual ~ApplicationRegistry() = default;

    // Searches VELTRANO_APPLICATION_DIRS (colon-separated) when set, else <home>/Applications,
    // /Applications and /opt.
    static const ApplicationRegistry &system();
    static QStringList searchDirectories();

    // The first bundle whose Info.plist carries `identifier`.
    virtual std::optional<QString> applicationPath(const QString &identifier) const = 0;
    // applicationPath() of each of `identifiers` that is found; the system registry answers all
    // of them in one search.
    virtual QHash<QString, QString> applicationPaths(const QStringList &identifiers) const;
};

} // namespace veltrano
