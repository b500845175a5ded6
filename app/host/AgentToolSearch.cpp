/*
 * Finds agent command-line tools by walking the search path, and finds desktop applications
 * through the registry. The desktop lookups are memoised in the search object, so one
 * AgentToolSearch answers several agent checks while looking at each place once. Tilde paths are
 * expanded against the given home or the user database.
 */
#include "AgentToolSearch.h"

#include "platform/ApplicationRegistry.h"
#include "platform/Bundle.h"

#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace veltrano {

namespace {

// "~" and "~/…" name the user's home; "~name/…" that user's home when the user exists.
QString expandTilde(const QString &path, const QString &home)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // For "~name/bin", slash is 5, user is mid(1, 4) = "name" and rest is "/bin". With no slash,
    // the whole tail names the user and rest is empty.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return home + rest;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // An unknown user, a lookup error, or an entry too large for the 16384-byte buffer leaves the
    // path unexpanded, so it is checked as written.
    if (::getpwnam_r(user.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found)
        return path;
    return QFile::decodeName(found->pw_dir) + rest;
}

// Exists (symbolic links followed), is no directory and may be executed. access() comes first:
// most candidates do not exist, and that one call settles them.
bool isExecutableCandidate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // Both access() and stat() follow symbolic links, so a link to a directory is refused.
    return ::access(native.constData(), X_OK) == 0 && ::stat(native.constData(), &info) == 0 &&
           !S_ISDIR(info.st_mode);
}

} // namespace

QStringList AgentToolSearch::desktopIdentifiers()
{
    return {CodexDesktopInstallation::identifier, claudeDesktopIdentifier, DeepSeekDesktop::identifier};
}

AgentToolSearch::AgentToolSearch(QString searchPath, QString home, const ApplicationRegistry &registry)
    : m_searchPath(std::move(searchPath)), m_home(std::move(home)), m_registry(registry)
{
}

std::optional<QString> AgentToolSearch::executableURL(const QString &name, const QString &searchPath,
                                                      const QString &home)
{
    // A name containing "/" is taken as a path and is never looked up along the search path.
    if (name.contains(QLatin1Char('/'))) {
        const QString candidate = expandTilde(name, home);
        return isExecutableCandidate(candidate) ? std::optional(candidate) : std::nullopt;
    }
    // Empty entries are skipped, so "::/usr/bin" tries only "/usr/bin"; the first hit in
    // search-path order wins.
    for (const QString &directory : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        QString candidate = directory + QLatin1Char('/') + name;
        if (isExecutableCandidate(candidate))
            return candidate;
    }
    return std::nullopt;
}

const std::optional<CodexDesktopInstallation> &AgentToolSearch::codexDesktop()
{
    // The outer optional records that the lookup ran and the inner one holds its answer, so "not
    // installed" is cached too.
    if (!m_codexDesktop) {
        CodexDesktopServices services = CodexDesktopServices::system();
        // The system services are used, except that the registry and home come from this search.
        services.registry = &m_registry;
        services.home = m_home;
        m_codexDesktop = CodexDesktopInstallation::locate(std::move(services));
    }
    return *m_codexDesktop;
}

const std::optional<DeepSeekDesktop> &AgentToolSearch::deepSeekDesktop()
{
    if (!m_deepSeekDesktop)
        m_deepSeekDesktop = DeepSeekDesktop::locate(m_registry, QStringLiteral("/Applications"), m_home);
    return *m_deepSeekDesktop;
}

bool AgentToolSearch::claudeDesktopIsInstalled() const
{
    const auto path = m_registry.applicationPath(claudeDesktopIdentifier);
    if (!path)
        return false;
    const Bundle bundle(*path);
    const auto executable = bundle.executablePath();
    // The bundle at the registered path must itself carry the Claude identifier, and its
    // executable must be a regular file with execute permission.
    return bundle.identifier() == claudeDesktopIdentifier && executable && QFileInfo(*executable).isFile() &&
           QFileInfo(*executable).isExecutable();
}

} // namespace veltrano
