/*
 * Builds the environment and command lines for the host's child processes, and finds the agent
 * tools that they and the interface need. launchEnvironment gives each child the inherited
 * variables, with PATH extended by toolDirectories and CLAUDE_CONFIG_DIR made absolute.
 * bundledHost pairs a bundled .mjs script with a Node binary found along that PATH.
 * agentExecutable resolves an agent's CLI through an AgentToolSearch: the configured override
 * first, then a desktop app's own CLI, then fixed candidates. installations() caches what
 * lookUpInstallations finds, running every check against one shared search, and
 * forgetInstallations drops that cache.
 */
#include "HostController.h"

#include "AgentToolSearch.h"
#include "platform/ApplicationRegistry.h"
#include "platform/KnownApplications.h"
#include "shared/AppError.h"

#include <QDir>
#include <QFileInfo>

namespace veltrano {

namespace {

const QString kPath = QStringLiteral("PATH");
const QString kClaudeConfig = QStringLiteral("CLAUDE_CONFIG_DIR");

// `path` with the tool directories appended, as every child's PATH.
QString toolSearchPath(const QString &path, const QString &home)
{
    // Empty entries are dropped, so "/usr/bin::/x" yields [/usr/bin, /x] and an unset PATH leaves
    // only the tool directories. The inherited entries stay ahead of the appended ones, and
    // duplicates are kept.
    QStringList directories = path.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    directories += HostController::toolDirectories(home);
    return directories.join(QLatin1Char(':'));
}

} // namespace

// Per-user locations under `home` come first, then the system and package-manager prefixes, then
// the folders inside the ChatGPT app that hold its Codex CLI.
QStringList HostController::toolDirectories(const QString &home)
{
    return {
        home + QStringLiteral("/.local/bin"),
        home + QStringLiteral("/.volta/bin"),
        home + QStringLiteral("/.asdf/shims"),
        home + QStringLiteral("/bin"),
        QStringLiteral("/opt/homebrew/bin"),
        QStringLiteral("/usr/local/bin"),
        QStringLiteral("/opt/local/bin"),
        QStringLiteral("/usr/bin"),
        QStringLiteral("/bin"),
        QStringLiteral("/usr/sbin"),
        QStringLiteral("/sbin"),
        QStringLiteral("/Applications/ChatGPT.app/Contents/Resources"),
        QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS"),
    };
}

QProcessEnvironment HostController::launchEnvironment(const QProcessEnvironment &base, const QString &home)
{
    QProcessEnvironment environment = base;
    // PATH is always overwritten, even when the base has none, so every child searches the same
    // folders that toolSearch does.
    environment.insert(kPath, toolSearchPath(base.value(kPath), home));
    const QString claude = base.value(kClaudeConfig);
    // An empty value counts as unset and is removed, so children never see a blank
    // CLAUDE_CONFIG_DIR.
    if (claude.isEmpty()) {
        environment.remove(kClaudeConfig);
    } else {
        // A relative value is resolved against the current working directory and cleaned:
        // "cfg/../claude" with cwd /Users/a becomes /Users/a/claude.
        QString standardized = QDir::cleanPath(QDir::current().absoluteFilePath(claude));
        environment.insert(kClaudeConfig, standardized);
    }
    return environment;
}

std::optional<QString> HostController::executableURL(const QString &name, const QString &searchPath,
                                                     const QString &home)
{
    return AgentToolSearch::executableURL(name, searchPath, home);
}

HostCommand HostController::bundledHost(const Bundle &bundle, const QString &scriptName,
                                        const QProcessEnvironment &environment, const QString &home)
{
    // A missing script stops the launch before any Node binary is sought.
    const auto script = bundle.resourcePath(scriptName, QStringLiteral("mjs"), QStringLiteral("host"));
    if (!script)
        throw AppError(QStringLiteral("应用缺少 Veltrano 服务组件。"));
    const QString searchPath = environment.value(kPath);
    // Node candidates in order of preference: the VELTRANO_NODE_BINARY override (taken whenever
    // the variable is present, even if empty), then the VeltranoNode bundled beside the
    // executable, then `node` on the search path. The first that executableURL resolves wins, and
    // a candidate that does not resolve falls through to the next.
    QStringList candidates;
    const QString override = QStringLiteral("VELTRANO_NODE_BINARY");
    if (environment.contains(override))
        candidates.append(environment.value(override));
    const QString bundled = bundle.executableDirectory() + QStringLiteral("/VeltranoNode");
    if (QFileInfo::exists(bundled))
        candidates.append(bundled);
    candidates.append(QStringLiteral("node"));
    for (const QString &candidate : std::as_const(candidates)) {
        if (const auto node = executableURL(candidate, searchPath, home))
            return {*node, *script};
    }
    throw AppError(QStringLiteral("找不到 Node.js。请安装 Node.js 22 或更新版本。"));
}

QProcessEnvironment HostController::launchEnvironment() const
{
    return launchEnvironment(QProcessEnvironment::systemEnvironment(), QDir::homePath());
}

HostCommand HostController::bundledHost(const QString &scriptName) const
{
    return bundledHost(m_bundle, scriptName, launchEnvironment(), QDir::homePath());
}

AgentToolSearch HostController::toolSearch(const ApplicationRegistry &registry) const
{
    const QString home = QDir::homePath();
    // Uses this process's PATH, extended the same way launchEnvironment extends it, so a tool
    // found here is found by the same folder list a child gets.
    return AgentToolSearch(toolSearchPath(qEnvironmentVariable("PATH"), home), home, registry);
}

std::optional<QString> HostController::agentExecutable(Agent agent) const
{
    AgentToolSearch search = toolSearch(ApplicationRegistry::system());
    return agentExecutable(agent, search);
}

std::optional<QString> HostController::agentExecutable(Agent agent, AgentToolSearch &search) const
{
    // A configured override is final. When it does not resolve, the result is none rather than a
    // fallback to the candidates below.
    std::optional<QString> override;
    switch (agent) {
    case Agent::codex: override = m_configuration.codexBin; break;
    case Agent::claude: override = m_configuration.claudeBin; break;
    case Agent::deepseek: override = m_configuration.deepseekBin; break;
    }
    if (override)
        return search.executable(*override);
    const QString id = toString(agent);
    QStringList candidates;
    switch (agent) {
    case Agent::codex:
        // A Codex desktop installation's own CLI is preferred. Without one, the list tries the app
        // bundles, then Homebrew and /usr/local, then the bare name through the search path.
        if (const auto &installation = search.codexDesktop()) {
            if (auto tool = installation->cli())
                return tool;
        }
        candidates = {
            QStringLiteral(
                "/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex"),
            QStringLiteral("/Applications/Codex.app/Contents/Resources/codex"),
            QStringLiteral("/opt/homebrew/bin/") + id, QStringLiteral("/usr/local/bin/") + id, id};
        break;
    case Agent::claude:
        // The first entry is passed with its tilde as written; any expansion is up to
        // search.executable.
        candidates = {QStringLiteral("~/.local/bin/claude"), QStringLiteral("/opt/homebrew/bin/") + id,
                      QStringLiteral("/usr/local/bin/") + id, id};
        break;
    case Agent::deepseek:
        if (const auto &desktop = search.deepSeekDesktop()) {
            if (auto tool = desktop->cli())
                return tool;
        }
        // A DeepSeek desktop CLI comes first; otherwise only the command name dsh is tried.
        candidates = {QStringLiteral("dsh")};
        break;
    }
    // The first candidate that resolves wins; if none resolves, the result is none.
    for (const QString &candidate : std::as_const(candidates)) {
        if (auto found = search.executable(candidate))
            return found;
    }
    return std::nullopt;
}

bool HostController::agentIsInstalled(Agent agent) const
{
    return agentExecutable(agent).has_value();
}

const AgentInstallations &HostController::installations() const
{
    // The cache is given the places derived from the current configuration and a lookup it can
    // run. forgetInstallations and each monitorPass drop what it holds.
    return m_installations.facts(AgentInstallationCache::Places::current(m_configuration),
                                 [this] { return lookUpInstallations(); });
}

void HostController::forgetInstallations()
{
    m_installations.forget();
}

// Every check once, the desktop applications found in one search of the registry.
AgentInstallations HostController::lookUpInstallations() const
{
    // The registry is narrowed to the desktop identifiers the search knows, and that single
    // narrowed set backs every desktop check below.
    const KnownApplications applications(ApplicationRegistry::system(),
                                         AgentToolSearch::desktopIdentifiers());
    AgentToolSearch search = toolSearch(applications);
    AgentInstallations found;
    found.codexTool = agentExecutable(Agent::codex, search).has_value();
    found.claudeTool = agentExecutable(Agent::claude, search).has_value();
    found.deepseekTool = agentExecutable(Agent::deepseek, search).has_value();
    // Substituted services (tests) are asked as codexDesktopIsInstalled() asks them.
    found.codexDesktop = m_codex.desktopServicesSubstituted() ? m_codex.desktopIsInstalled()
                                                              : search.codexDesktop().has_value();
    found.claudeDesktop = search.claudeDesktopIsInstalled();
    found.deepSeekDesktop = search.deepSeekDesktop().has_value();
    return found;
}

} // namespace veltrano
