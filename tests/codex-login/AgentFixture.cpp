/*
 * Builds a throwaway install around the agent binary in one short temporary directory: a home, an
 * app bundle holding a copy of the agent, a fake desktop application, and shell scripts for
 * `systemctl`, `loginctl` and `codex` that the agent finds first on PATH. The scripts read marker
 * files in the state folder, so the test steers them between runs or mid-run by creating or
 * removing those files. The fake user manager's environment lives in `state/env` as `NAME=value`
 * lines, which the `systemctl` script rewrites and variable() reads back. command() builds the
 * agent's entire environment from scratch, and run() or a test's own ChildProcess starts it.
 * leftoverProblems() and recordedState() then inspect what the pass left in the data folder.
 */
#include "AgentFixture.h"

#include "platform/Clock.h"
#include "shared/CodexLoginState.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace veltrano::test {

namespace {

// Sets owner read, write and execute and clears every other bit, so group and others lose all
// access.
void makeExecutable(const QString &path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Writes the script first, then sets its mode, because the permissions can only be set on a file
// that exists.
void writeScript(const QString &path, const QByteArray &text)
{
    writeFile(path, text);
    makeExecutable(path);
}

// Wraps the path in single quotes so the shell scripts take paths with spaces as one word.
QByteArray quoted(const QString &path)
{
    return '\'' + QFile::encodeName(path) + '\'';
}

} // namespace

// All paths hang off m_root, so a keep() before the fixture dies leaves the whole layout in place
// for inspection.
AgentFixture::AgentFixture()
{
    // The one-letter name keeps the paths under the home short.
    m_home = m_root.filePath(QStringLiteral("h"));
    m_bundle = m_root.filePath(QStringLiteral("Veltrano.app"));
    m_apps = m_root.filePath(QStringLiteral("apps"));
    m_state = m_root.filePath(QStringLiteral("state"));
    const QString bin = m_root.filePath(QStringLiteral("bin"));
    // `Contents/MacOS` and `Contents/Resources/host` must exist before the agent and the runtime
    // script are copied into them below.
    for (const QString &folder : {m_home, m_state, bin, m_bundle + QStringLiteral("/Contents/MacOS"),
                                  m_bundle + QStringLiteral("/Contents/Resources/host")})
        QDir().mkpath(folder);

    // The agent runs from its own bundle, so it sees this bundle's Info.plist and resources, not
    // those of the build it was copied from.
    const QString agent = m_bundle + QStringLiteral("/Contents/MacOS/VeltranoCodexLogin");
    // QFile::copy keeps the file's permissions, but makeExecutable then forces owner-only rwx
    // whatever they were.
    QFile::copy(bundlePath() + QStringLiteral("/Contents/MacOS/VeltranoCodexLogin"), agent);
    makeExecutable(agent);
    QFile::copy(bundlePath() + QStringLiteral("/Contents/Resources/host/codex-local-runtime.mjs"),
                m_bundle + QStringLiteral("/Contents/Resources/host/codex-local-runtime.mjs"));
    // Gives the bundle an Info.plist with the hand-off key set to true; a test can later rewrite
    // it with false.
    setHandoffAllowed(true);

    // A minimal installed desktop app in the folder passed as VELTRANO_APPLICATION_DIRS, which
    // removeDesktop() deletes to simulate its absence.
    const QString desktop = m_apps + QStringLiteral("/Codex.app");
    writeInfoPlist(desktop, {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.openai.codex")},
                             {QStringLiteral("CFBundleExecutable"), QStringLiteral("Codex")},
                             {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("26.1201.41126")},
                             {QStringLiteral("CFBundleVersion"), QStringLiteral("33981")}});
    QDir().mkpath(desktop + QStringLiteral("/Contents/Resources"));
    QDir().mkpath(desktop + QStringLiteral("/Contents/MacOS"));
    // An executable stub is enough, since the file must exist and be executable but is never
    // expected to do anything.
    writeScript(desktop + QStringLiteral("/Contents/MacOS/Codex"), "#!/bin/sh\n");

    // An executable stub on PATH as the `codex` tool.
    writeScript(bin + QStringLiteral("/codex"), "#!/bin/sh\n");
    // Without the `display` marker, loginctl exits 0 with no output, which is how
    // setGraphicalSession(false) hides the session; with it, `show-user` prints `c2` and
    // `show-session c2` prints `x11`.
    writeScript(
        bin + QStringLiteral("/loginctl"),
        "#!/bin/sh\n[ -f " + quoted(m_state + QStringLiteral("/display")) +
            " ] || exit 0\n"
            "case \"$1\" in\n show-user) echo c2;;\n show-session) [ \"$2\" = c2 ] && echo x11;;\nesac\n");
    // "hold": every call waits (having written "held") until the file is gone; "once-owned": lines
    // another party adds to the environment once the agent's owner file exists; "ignore-unset":
    // unset-environment changes nothing.
    writeScript(
        bin + QStringLiteral("/systemctl"),
        "#!/bin/sh\nstate=" + quoted(m_state) +
            "\nowner=" + quoted(dataFile(QStringLiteral("codex-login-owner.json"))) +
            "\n"
            "echo \"$*\" >> \"$state/calls\"\n"
            "if [ -f \"$state/hold\" ]; then\n"
            "  : > \"$state/held\"\n"
            "  while [ -f \"$state/hold\" ]; do sleep 0.05; done\n"
            "fi\n"
            "if [ -f \"$state/once-owned\" ] && [ -f \"$owner\" ]; then\n"
            "  cat \"$state/once-owned\" >> \"$state/env\"; rm \"$state/once-owned\"\n"
            "fi\n"
            "case \"$2\" in\n"
            "show-environment) cat \"$state/env\";;\n"
            "set-environment) name=${3%%=*}; grep -v \"^$name=\" \"$state/env\" > \"$state/env.new\"; "
            "echo \"$3\" >> \"$state/env.new\"; mv \"$state/env.new\" \"$state/env\";;\n"
            "unset-environment) [ -f \"$state/ignore-unset\" ] && exit 0; grep -v \"^$3=\" \"$state/env\" > "
            "\"$state/env.new\"; mv \"$state/env.new\" \"$state/env\";;\n"
            "esac\n");
    // Seeds the fake manager's environment with HOME as its only line. The `systemctl` script
    // reads the verb from its second argument and the operand from its third, so one leading
    // option is expected before the verb.
    setVariables("HOME=" + QFile::encodeName(m_home) + "\n");
    // A graphical session and a quiet runtime are the defaults, so each test changes only what its
    // case needs.
    setGraphicalSession(true);
    setScenario(R"({"serve": false})");
}

// Builds the expected endpoint from the control socket path under the home's `.codex` folder. The
// result is dereferenced without a check.
QString AgentFixture::endpoint() const
{
    const QString codexHome = m_home + QStringLiteral("/.codex");
    return *CodexLoginState::endpoint(
        codexHome + QStringLiteral("/app-server-control/app-server-control.sock"), codexHome);
}

QString AgentFixture::session() const
{
    // The boot id is read from the Linux `/proc` file and trimmed of its newline, then given the
    // session name that the fake loginctl prints.
    return QString::fromLatin1(readFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed()) +
           QStringLiteral(":c2");
}

void AgentFixture::setGraphicalSession(bool present)
{
    const QString marker = m_state + QStringLiteral("/display");
    if (present)
        writeFile(marker, "");
    else
        QFile::remove(marker);
}

// A value writes `config.json`, creating the data folder first; nullopt removes the file, so the
// agent sees no configuration at all.
void AgentFixture::setConfiguration(const std::optional<QByteArray> &json)
{
    if (json) {
        QDir().mkpath(data());
        writeFile(dataFile(QStringLiteral("config.json")), *json);
    } else {
        QFile::remove(dataFile(QStringLiteral("config.json")));
    }
}

void AgentFixture::setScenario(const QByteArray &runtime)
{
    // Invalid JSON gives an empty object, so the scenario then holds only `holdFile`. For example,
    // `{"serve": false}` is written as `{"codexRuntime": {"serve": false, "holdFile":
    // ".../state/runtime-hold"}}`.
    QJsonObject steer = QJsonDocument::fromJson(runtime).object();
    steer.insert(QStringLiteral("holdFile"), m_state + QStringLiteral("/runtime-hold"));
    writeFile(m_state + QStringLiteral("/scenario.json"),
              QJsonDocument(QJsonObject{{QStringLiteral("codexRuntime"), steer}}).toJson());
}

void AgentFixture::setRuntimeHeld(bool held)
{
    const QString marker = m_state + QStringLiteral("/runtime-hold");
    if (held)
        writeFile(marker, "");
    else
        QFile::remove(marker);
}

// Checks for the `.held` sibling of the hold file, not the hold file itself, so it turns true only
// after the runtime side has reacted to the hold.
bool AgentFixture::isRuntimeHolding() const
{
    return QFileInfo::exists(m_state + QStringLiteral("/runtime-hold.held"));
}

void AgentFixture::setHandoffAllowed(bool allowed)
{
    // Rewrites the whole Info.plist each time, so the identifier and executable keys are restated
    // along with the hand-off flag.
    writeInfoPlist(m_bundle,
                   {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.veltrano.macos")},
                    {QStringLiteral("CFBundleExecutable"), QStringLiteral("Veltrano")}},
                   "<key>VeltranoCodexDesktopHandoffEnabled</key>" +
                       QByteArray(allowed ? "<true/>" : "<false/>"));
}

void AgentFixture::removeDesktop()
{
    // Deleting the whole applications folder takes the desktop app with it.
    QDir(m_apps).removeRecursively();
}

// Replaces the whole environment file, including the HOME line the constructor wrote.
void AgentFixture::setVariables(const QByteArray &lines)
{
    writeFile(m_state + QStringLiteral("/env"), lines);
}

// Consumed once: the `systemctl` script appends these lines and deletes the file on its first call
// after the owner file exists.
void AgentFixture::setOnceOwned(const QByteArray &lines)
{
    writeFile(m_state + QStringLiteral("/once-owned"), lines);
}

void AgentFixture::setIgnoresUnset(bool ignores)
{
    const QString marker = m_state + QStringLiteral("/ignore-unset");
    if (ignores)
        writeFile(marker, "");
    else
        QFile::remove(marker);
}

// While `hold` exists, every `systemctl` call first creates `held`, then polls every 0.05 s until
// `hold` is gone.
void AgentFixture::setHeld(bool held)
{
    const QString marker = m_state + QStringLiteral("/hold");
    if (held)
        writeFile(marker, "");
    else
        QFile::remove(marker);
}

// `held` is never removed here, so it stays true after release.
bool AgentFixture::isHolding() const
{
    return QFileInfo::exists(m_state + QStringLiteral("/held"));
}

QByteArray AgentFixture::variables() const
{
    return readFile(m_state + QStringLiteral("/env"));
}

// Returns the first matching line only. For example, with `HOME=/h\nA=1\n`, `variable("A")` gives
// `1`, and a missing name gives nullopt. The empty piece after the final newline never matches.
std::optional<QString> AgentFixture::variable(const QString &name) const
{
    for (const QByteArray &line : variables().split('\n')) {
        if (line.startsWith(name.toUtf8() + '='))
            return QString::fromUtf8(line.mid(name.size() + 1));
    }
    return std::nullopt;
}

ChildCommand AgentFixture::command() const
{
    // Starts from an empty environment, so the agent inherits nothing from the test runner.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), m_home);
    // The fake `bin` comes first, so its `systemctl`, `loginctl` and `codex` shadow the system
    // ones.
    environment.insert(QStringLiteral("PATH"),
                       m_root.filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
    environment.insert(QStringLiteral("VELTRANO_APPLICATION_DIRS"), m_apps);
    environment.insert(QStringLiteral("VELTRANO_STANDIN_SCENARIO"),
                       m_state + QStringLiteral("/scenario.json"));
    // Never read by the agent.
    environment.insert(QStringLiteral("VELTRANO_CONFIG_DIR"), m_root.filePath(QStringLiteral("elsewhere")));
    // No arguments are set, so the agent runs with its bare program path.
    ChildCommand command;
    command.program = m_bundle + QStringLiteral("/Contents/MacOS/VeltranoCodexLogin");
    command.environment = environment;
    return command;
}

int AgentFixture::run() const
{
    // Gives the child 60 s and the wait 90 s, so the outer wait should outlast the child's own
    // limit.
    const auto exit =
        await(ChildProcess::run(SystemClock::instance(), command(), std::chrono::seconds(60), {}),
              std::chrono::seconds(90));
    // Any outcome other than a normal exit, including an empty result, maps to -1.
    return exit && exit->kind == ChildExit::Kind::exited ? exit->code : -1;
}

QString AgentFixture::leftoverProblems() const
{
    QStringList problems;
    const QString lock = dataFile(QStringLiteral("codex-login.lock"));
    // A missing lock is fine; only a lock with the wrong mode is reported, in octal, e.g. `lock
    // mode 644`.
    if (QFileInfo::exists(lock) && fileMode(lock) != 0600)
        problems << QStringLiteral("lock mode %1").arg(fileMode(lock), 0, 8);
    // Hidden and system entries are listed too, because leftover output files start with a dot.
    for (const QString &name :
         QDir(data()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (name.startsWith(QStringLiteral(".codex-login-")) || name.endsWith(QStringLiteral(".tmp")))
            problems << QStringLiteral("left over: ") + name;
    }
    const QString status = dataFile(QStringLiteral("codex-login-status.json"));
    if (QFileInfo::exists(status)) {
        const QJsonObject object = QJsonDocument::fromJson(readFile(status)).object();
        // QJsonObject keeps its keys sorted, so `{"state":…, "session":…}` yields exactly
        // `session,state`; any extra or missing member fails.
        if (object.keys() != QStringList{QStringLiteral("session"), QStringLiteral("state")})
            problems << QStringLiteral("status members: ") + object.keys().join(QLatin1Char(','));
        // The status must name the current boot and the fake session `c2`.
        if (object.value(QStringLiteral("session")).toString() != session())
            problems << QStringLiteral("status session: ") +
                            object.value(QStringLiteral("session")).toString();
        if (fileMode(status) != 0600)
            problems << QStringLiteral("status mode %1").arg(fileMode(status), 0, 8);
    }
    // Joins every problem with `; `, so the result is empty only when every check passed.
    return problems.join(QStringLiteral("; "));
}

std::optional<QString> AgentFixture::recordedState() const
{
    const QString status = dataFile(QStringLiteral("codex-login-status.json"));
    if (!QFileInfo::exists(status))
        return std::nullopt;
    // A status file without a `state` member yields an empty string, not nullopt.
    return QJsonDocument::fromJson(readFile(status)).object().value(QStringLiteral("state")).toString();
}

} // namespace veltrano::test
