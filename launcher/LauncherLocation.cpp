/*
 * Walks three levels up from the cleaned launcher path to reach the candidate application, then
 * accepts it only when each level has the expected name, the top ends in "app", it exists as a
 * directory and its bundle identifier matches.
 */
#include "launcher/LauncherLocation.h"

#include "platform/Bundle.h"

#include <QDir>
#include <QFileInfo>

namespace veltrano {

std::optional<QString> mainApplicationOf(const QString &launcherBundlePath)
{
    const QString launcher = QDir::cleanPath(launcherBundlePath);
    const QFileInfo l(launcher);
    const QFileInfo helpers(l.path());
    const QFileInfo contents(helpers.path());
    const QString application = contents.path();
    if (l.fileName() != kLauncherBundleName || helpers.fileName() != QLatin1String("Helpers") ||
        contents.fileName() != QLatin1String("Contents") ||
        QFileInfo(application).suffix() != QLatin1String("app") || launcher == application)
        return std::nullopt;
    // The checks above are purely textual, so the directory must also exist before Bundle reads
    // it.
    if (!QFileInfo(application).isDir())
        return std::nullopt;
    const Bundle bundle(application);
    if (bundle.identifier() != kMainBundleIdentifier)
        return std::nullopt;
    return application;
}

} // namespace veltrano
