/*
 * Chooses one pass's state in steps: read the host configuration, find Node.js, the Codex tool and
 * the runtime script, and run the script with a rebuilt environment under an 80-second limit. The
 * desktop application, the runtime's report and the session's own Codex variables are checked
 * against the default home under m_home. The configuration and desktop are read a second time.
 * Last, the session variable is claimed by writing an ownership record before setting it and
 * reading the variable back.
 */
#include "VeltranoCodexLogin.h"

#include "platform/Errors.h"
#include "platform/JsonFields.h"
#include "platform/JsonWriter.h"
#include "shared/CodexDesktopInstallation.h"
#include "shared/HostConfiguration.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <unistd.h>

namespace veltrano {

namespace {

using namespace std::chrono_literals;
using State = CodexLoginState::State;

// Limit for the whole --prepare run of the runtime script; command() throws once it passes.
constexpr auto kRuntimeLimit = 80s;
const QString kCodexHomeVariable = QStringLiteral("CODEX_HOME");
const QString kForceCliVariable = QStringLiteral("CODEX_APP_SERVER_FORCE_CLI");

// None when the file cannot be read or decoded.
std::optional<HostConfiguration> readConfiguration(const AppData &data)
{
    QFile file(data.configuration());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A read or decode failure counts as no configuration, which prepare() returns as disabled.
    try {
        return HostConfiguration::decode(parseJsonObject(file.readAll()));
    } catch (...) {
        return std::nullopt;
    }
}

QString directoryOf(const QString &path)
{
    // The containing directory, e.g. /usr/local/bin/codex gives /usr/local/bin, used to put the
    // chosen tools first on the runtime's PATH.
    return QFileInfo(path).path();
}

} // namespace

VeltranoCodexLogin::PreparedRuntime VeltranoCodexLogin::PreparedRuntime::decode(const QByteArray &bytes)
{
    // All three fields are required; a missing or mistyped one throws, and reconcile() then
    // records unavailable.
    const QJsonObject object = parseJsonObject(bytes);
    return {json::requiredString(object, QStringLiteral("socketPath")),
            json::requiredString(object, QStringLiteral("codexHome")),
            json::requiredBool(object, QStringLiteral("running"))};
}

std::optional<QString> VeltranoCodexLogin::executable(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        // Directories are skipped before access(), since X_OK succeeds on any searchable
        // directory.
        if (candidate.isEmpty() || !info.exists() || info.isDir())
            continue;
        // access() checks against the real user; the first executable candidate in list order
        // wins, so list order sets priority.
        if (::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

QStringList VeltranoCodexLogin::searchDirectories(const std::optional<QString> &path, const QString &home)
{
    QStringList directories;
    if (path) {
        // Empty entries, such as the one in "a::b", are dropped instead of standing for the
        // current directory.
        for (const QString &entry : path->split(QLatin1Char(':'), Qt::SkipEmptyParts))
            directories << entry;
    }
    // Home tool folders follow the inherited PATH, e.g. home /Users/u adds /Users/u/.local/bin;
    // entries already on PATH are not deduplicated.
    for (const char *relative : {".local/bin", ".volta/bin", ".asdf/shims", "bin"})
        directories << home + QLatin1Char('/') + QLatin1String(relative);
    directories << QStringLiteral("/opt/homebrew/bin") << QStringLiteral("/usr/local/bin")
                << QStringLiteral("/opt/local/bin") << QStringLiteral("/usr/bin") << QStringLiteral("/bin");
    return directories;
}

VeltranoCodexLogin::State VeltranoCodexLogin::prepare() const
{
    // 1. The configuration; none or off is no error.
    const auto configuration = readConfiguration(m_data);
    if (!configuration || !configuration->codexLocalRuntime)
        return State::disabled;

    // 2. The desktop application, the Codex home and where tools are looked for.
    const auto desktop = CodexDesktopInstallation::locate();
    const QString codexHome = m_home + QStringLiteral("/.codex");
    CommandRunner::Environment environment = CommandRunner::processEnvironment();
    std::optional<QString> path;
    if (environment.contains(QStringLiteral("PATH")))
        path = environment.value(QStringLiteral("PATH"));
    const QStringList directories = searchDirectories(path, m_home);
    const auto inEach = [&directories](const QString &name) {
        QStringList candidates;
        for (const QString &directory : directories)
            candidates << directory + QLatin1Char('/') + name;
        return candidates;
    };

    // 3. Node.js, the Codex tool and the runtime script.
    const auto node =
        executable(QStringList{m_bundle.executableDirectory() + QStringLiteral("/VeltranoNode")} +
                   inEach(QStringLiteral("node")));
    // The bundled VeltranoNode is tried before any node on the search path; finding none is a
    // state, not an exception.
    if (!node)
        return State::unavailable;
    QStringList codexCandidates;
    // A configured codexBin is the only candidate, so a bad path gives unavailable with no
    // fallback to the desktop's tool or PATH.
    if (configuration->codexBin) {
        codexCandidates << *configuration->codexBin;
    } else {
        if (desktop) {
            if (const auto cli = desktop->cli())
                codexCandidates << *cli;
        }
        codexCandidates
            << QStringLiteral(
                   "/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex")
            << QStringLiteral("/Applications/Codex.app/Contents/Resources/codex")
            << inEach(QStringLiteral("codex"));
    }
    const auto codex = executable(codexCandidates);
    if (!codex)
        return State::unavailable;
    const auto script = m_bundle.resourcePath(QStringLiteral("codex-local-runtime"), QStringLiteral("mjs"),
                                              QStringLiteral("host"));
    if (!script)
        return State::unavailable;

    // 4. The runtime's environment.
    environment.insert(
        QStringLiteral("PATH"),
        (QStringList{directoryOf(*codex), directoryOf(*node)} + directories).join(QLatin1Char(':')));
    // PATH was rebuilt as codex's folder, node's folder, then the search list; the published
    // variable is dropped so the child never inherits an earlier endpoint.
    environment.remove(CodexLoginState::variable);
    // Without a configured home, an inherited CODEX_HOME is removed so it cannot steer the
    // runtime.
    if (configuration->codexLocalRuntimeHome)
        environment.insert(kCodexHomeVariable, *configuration->codexLocalRuntimeHome);
    else
        environment.remove(kCodexHomeVariable);

    // 5. The runtime script.
    QStringList arguments{*script, QStringLiteral("--prepare"), QStringLiteral("--bin"), *codex};
    if (configuration->codexLocalRuntimeHome)
        arguments << QStringLiteral("--home") << *configuration->codexLocalRuntimeHome;
    // The script runs before any desktop check; its timeout, non-zero exit or bad report throws
    // out of prepare().
    const PreparedRuntime runtime =
        PreparedRuntime::decode(m_runner.command(*node, arguments, environment, kRuntimeLimit));

    // 6. The desktop application and the runtime's report.
    if (!desktop)
        return State::missingDesktop;
    if (!CodexLoginState::allowsDesktop(m_bundle))
        return State::desktopUnverified;
    if (!desktop->isQualified())
        return State::unsupportedDesktop;
    if (!runtime.running)
        return State::unavailable;
    // Exact string comparison with m_home + "/.codex", so "/Users/u/.codex/" or any configured
    // home gives customProfile.
    if (runtime.codexHome != codexHome)
        return State::customProfile;

    // 7. The session's own Codex settings.
    const auto sessionHome = m_runner.getenv(kCodexHomeVariable);
    // A session CODEX_HOME equal to the default is accepted; an unset one is too.
    if (sessionHome && *sessionHome != codexHome)
        return State::customProfile;
    const auto forceCli = m_runner.getenv(kForceCliVariable);
    // Any value of the force-CLI variable, even an empty one, gives customProfile.
    if (forceCli)
        return State::customProfile;

    // 8. The endpoint.
    const auto endpoint = CodexLoginState::endpoint(runtime.socketPath, codexHome);
    if (!endpoint)
        return State::unavailable;

    // 9. Nothing changed while the runtime was prepared.
    const auto again = readConfiguration(m_data);
    // Read again after the long script run; turning the runtime off or changing the tool or home
    // meanwhile gives unavailable instead of publishing a stale endpoint.
    if (!again || !again->codexLocalRuntime || again->codexBin != configuration->codexBin ||
        again->codexLocalRuntimeHome != configuration->codexLocalRuntimeHome)
        return State::unavailable;
    const auto desktopAgain = CodexDesktopInstallation::locate();
    if (!desktopAgain || !desktopAgain->isQualified())
        return State::unsupportedDesktop;

    // 10. Claim the variable when it is free.
    const QString &variable = CodexLoginState::variable;
    const auto current = m_runner.getenv(variable);
    // change() gets the wanted endpoint and no ownership record; only set and keep can lead to
    // prepared.
    switch (CodexLoginState::change(current, endpoint, std::nullopt, m_session)) {
    case CodexLoginState::Change::set: {
        const QString ownershipPath = m_data.codexLoginOwnership();
        // Written before setenv, so a value this pass sets never exists without a record for
        // restoreEnvironment() to withdraw.
        AppData::writePrivate(CodexLoginState::Ownership{m_session, *endpoint}.encode(), ownershipPath, 0600);
        const auto meanwhile = m_runner.getenv(variable);
        if (meanwhile) {
            // Someone else set it in the meantime: it is not ours.
            AppData::removeIfPresent(ownershipPath);
            // A value equal to the endpoint counts as prepared though not owned; any other value
            // is conflict.
            return *meanwhile == *endpoint ? State::prepared : State::conflict;
        }
        m_runner.setenv(variable, *endpoint);
        // After setenv, control falls into keep so the new value is confirmed by reading it back.
        [[fallthrough]];
    }
    case CodexLoginState::Change::keep: {
        const auto confirmed = m_runner.getenv(variable);
        // An unset variable or a different value after the claim gives unavailable.
        return confirmed == endpoint ? State::prepared : State::unavailable;
    }
    case CodexLoginState::Change::conflict:
    // An unset answer while claiming is handled as conflict as well.
    case CodexLoginState::Change::unset: return State::conflict;
    }
    // Any answer not handled above is treated as conflict.
    return State::conflict;
}

} // namespace veltrano
