#pragma once

#include "DeepSeekDesktop.h"
#include "shared/CodexDesktopInstallation.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

class ApplicationRegistry;

// One look at the places where agent tools and desktop applications live: the search path is
// taken once and each desktop application located at most once, so that checking several agents
// looks at each place once. It stays where it was made: a located Codex installation points at the
// search's registry.
class AgentToolSearch {
public:
    static inline const QString claudeDesktopIdentifier = QStringLiteral("com.anthropic.claudefordesktop");
    // The bundle identifiers of the Codex, Claude and DeepSeek desktop applications.
    static QStringList desktopIdentifiers();

    // `registry` must outlive the search.
    AgentToolSearch(QString searchPath, QString home, const ApplicationRegistry &registry);
    AgentToolSearch(const AgentToolSearch &) = delete;
    AgentToolSearch &operator=(const AgentToolSearch &) = delete;

    // The first existing, non-directory, executable candidate for `name`: the name itself when
    // it holds "/" (a leading "~" expanded), else each directory of `searchPath`.
    static std::optional<QString> executableURL(const QString &name, const QString &searchPath,
                                                const QString &home);
    std::optional<QString> executable(const QString &name) const
    {
        return executableURL(name, m_searchPath, m_home);
    }

    // As CodexDesktopInstallation::locate() and DeepSeekDesktop::locate() answer, through the
    // search's registry.
    const std::optional<CodexDesktopInstallation> &codexDesktop();
    const std::optional<DeepSeekDesktop> &deepSeekDesktop();
    // The registry knows the Claude desktop application, whose bundle names an executable file.
    bool claudeDesktopIsInstalled() const;

private:
    QString m_searchPath;
    QString m_home;
    const ApplicationRegistry &m_registry;
    std::optional<std::optional<CodexDesktopInstallation>> m_codexDesktop;
    std::optional<std::optional<DeepSeekDesktop>> m_deepSeekDesktop;
};

} // namespace veltrano
