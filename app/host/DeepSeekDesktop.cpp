/*
 * Finds the installed DeepSeek Harness desktop application and reports on it. locate() tries
 * candidate bundle paths in order and keeps the first one that resolves to a folder whose bundle
 * identifier matches and whose executable is an executable file. cli() looks for the dsh tool at a
 * fixed place inside that bundle, and isRunning() asks process inspection whether any listed
 * instance has not terminated. The parameterless overloads pass the system registry, the system
 * process inspection and the real folders to the overloads that take them as arguments.
 */
#include "DeepSeekDesktop.h"

#include "platform/ApplicationRegistry.h"
#include "platform/Bundle.h"
#include "platform/ProcessInspection.h"

#include <QDir>
#include <QFileInfo>

namespace veltrano {

namespace {

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    // QFileInfo follows symbolic links here, so a link to an executable file also qualifies.
    return info.isFile() && info.isExecutable();
}

std::optional<QString> qualifies(const QString &candidate)
{
    // The path is resolved before any check, so the stored url and operator== work on the resolved
    // form.
    const QString path = resolvedPath(candidate);
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    const Bundle bundle(path);
    // A bundle with the expected name but another identifier is passed over, and the next
    // candidate is tried.
    if (bundle.identifier() != DeepSeekDesktop::identifier)
        return std::nullopt;
    const auto executable = bundle.executablePath();
    if (!executable || !isExecutableFile(*executable))
        return std::nullopt;
    return path;
}

} // namespace

std::optional<DeepSeekDesktop> DeepSeekDesktop::locate()
{
    return locate(ApplicationRegistry::system(), QStringLiteral("/Applications"), QDir::homePath());
}

std::optional<DeepSeekDesktop> DeepSeekDesktop::locate(const ApplicationRegistry &registry,
                                                       const QString &systemApplications, const QString &home)
{
    const QString name = QStringLiteral("DeepSeek Harness.app");
    QStringList candidates;
    // The registry's answer goes first, so it wins over the fixed folders when it qualifies.
    if (const auto known = registry.applicationPath(identifier))
        candidates.append(*known);
    candidates.append(systemApplications + QLatin1Char('/') + name);
    candidates.append(home + QStringLiteral("/Applications/") + name);
    for (const QString &candidate : std::as_const(candidates)) {
        if (const auto path = qualifies(candidate))
            return DeepSeekDesktop(*path);
    }
    return std::nullopt;
}

std::optional<QString> DeepSeekDesktop::cli() const
{
    const QString tool = m_url + QStringLiteral("/Contents/Resources/runtime/cli/bin/dsh");
    if (!isExecutableFile(tool))
        return std::nullopt;
    return tool;
}

bool DeepSeekDesktop::isRunning()
{
    return isRunning(ProcessInspection::system());
}

bool DeepSeekDesktop::isRunning(const ProcessInspection &processes)
{
    for (const RunningApplication &application : processes.runningApplications(identifier)) {
        // Entries that are still listed but have already terminated do not count as running.
        if (!processes.isTerminated(application))
            return true;
    }
    return false;
}

} // namespace veltrano
