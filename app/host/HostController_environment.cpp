#include "HostController.h"

#include "DeepSeekDesktop.h"
#include "shared/AppError.h"
#include "shared/CodexDesktopInstallation.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace veltrano {

namespace {

const QString kPath = QStringLiteral("PATH");
const QString kClaudeConfig = QStringLiteral("CLAUDE_CONFIG_DIR");

// "~" and "~/…" name the user's home; "~name/…" that user's home when the user exists.
QString expandTilde(const QString &path, const QString &home)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return home + rest;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwnam_r(user.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found)
        return path;
    return QFile::decodeName(found->pw_dir) + rest;
}

bool isExecutableCandidate(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

} // namespace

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
    QStringList path = base.value(kPath).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    path += toolDirectories(home);
    environment.insert(kPath, path.join(QLatin1Char(':')));
    const QString claude = base.value(kClaudeConfig);
    if (claude.isEmpty()) {
        environment.remove(kClaudeConfig);
    } else {
        QString standardized = QDir::cleanPath(QDir::current().absoluteFilePath(claude));
        environment.insert(kClaudeConfig, standardized);
    }
    return environment;
}

std::optional<QString> HostController::executableURL(const QString &name, const QString &searchPath,
                                                     const QString &home)
{
    QStringList candidates;
    if (name.contains(QLatin1Char('/'))) {
        candidates.append(expandTilde(name, home));
    } else {
        for (const QString &directory : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            candidates.append(directory + QLatin1Char('/') + name);
    }
    for (const QString &candidate : std::as_const(candidates)) {
        if (isExecutableCandidate(candidate))
            return candidate;
    }
    return std::nullopt;
}

HostController::HostCommand HostController::bundledHost(const Bundle &bundle, const QString &scriptName,
                                                        const QProcessEnvironment &environment,
                                                        const QString &home)
{
    const auto script = bundle.resourcePath(scriptName, QStringLiteral("mjs"), QStringLiteral("host"));
    if (!script)
        throw AppError(QStringLiteral("应用缺少 Veltrano 服务组件。"));
    const QString searchPath = environment.value(kPath);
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

HostController::HostCommand HostController::bundledHost(const QString &scriptName) const
{
    return bundledHost(m_bundle, scriptName, launchEnvironment(), QDir::homePath());
}

std::optional<QString> HostController::executableURL(const QString &name) const
{
    return executableURL(name, launchEnvironment().value(kPath), QDir::homePath());
}

std::optional<QString> HostController::agentExecutable(Agent agent) const
{
    const std::optional<QString> &override = agent == Agent::codex    ? m_configuration.codexBin
                                             : agent == Agent::claude ? m_configuration.claudeBin
                                                                      : m_configuration.deepseekBin;
    if (override)
        return executableURL(*override);
    const QString id = toString(agent);
    QStringList candidates;
    switch (agent) {
    case Agent::codex:
        if (const auto installation = CodexDesktopInstallation::locate()) {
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
        candidates = {QStringLiteral("~/.local/bin/claude"), QStringLiteral("/opt/homebrew/bin/") + id,
                      QStringLiteral("/usr/local/bin/") + id, id};
        break;
    case Agent::deepseek:
        if (const auto desktop = DeepSeekDesktop::locate()) {
            if (auto tool = desktop->cli())
                return tool;
        }
        candidates = {QStringLiteral("dsh")};
        break;
    }
    for (const QString &candidate : std::as_const(candidates)) {
        if (auto found = executableURL(candidate))
            return found;
    }
    return std::nullopt;
}

bool HostController::agentIsInstalled(Agent agent) const
{
    return agentExecutable(agent).has_value();
}

} // namespace veltrano
