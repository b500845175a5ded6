/*
 * Lists projects through the bundled project-command script, and opens Terminal windows that run
 * agent commands, including agent sign-in. openTerminal picks a folder (the given project, else
 * the first available one, else home), writes a script with the launch environment and asks the
 * system terminal to open it. signIn publishes an opening state in m_codexTerminalLogin and runs
 * signingIn, which ends that state as opened or failed. readStatus later returns it to idle.
 */
#include "HostController.h"

#include "ProjectCommandRunner.h"
#include "TerminalScripts.h"
#include "platform/Errors.h"
#include "platform/Terminal.h"
#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

#include <QDir>

namespace veltrano {

QCoro::Task<QList<MacProject>> HostController::projects(ProjectCommand command, std::stop_token token)
{
    // The caller's stop or the controller's end, whichever comes first.
    std::stop_source stop;
    // Both callbacks live until the coroutine finishes, so either stop cancels the command for its
    // whole run.
    const std::stop_callback fromCaller(token, [&stop] { stop.request_stop(); });
    const std::stop_callback fromController(m_lifetime.source.get_token(), [&stop] { stop.request_stop(); });
    // Throws when the script or Node is missing; the error reaches the awaiting caller.
    const HostCommand host = bundledHost(QStringLiteral("project-command"));
    co_return co_await runProjectCommand(m_clock, std::move(command), host.node, host.script,
                                         m_data.configuration(), launchEnvironment(), stop.get_token());
}

QCoro::Task<QString> HostController::terminalProjectRoot(std::stop_token token)
{
    const QList<MacProject> listed = co_await projects(ProjectCommand::list(), token);
    for (const MacProject &project : listed) {
        if (project.available)
            co_return project.path;
    }
    // No projects, or none available, falls back to the home folder.
    co_return QDir::homePath();
}

QCoro::Task<void> HostController::openTerminal(QString executable, QStringList arguments, QString name,
                                               std::optional<QString> codexHome, bool claude,
                                               std::optional<QString> completion,
                                               std::optional<QString> project, std::stop_token token)
{
    QString folder;
    if (project)
        folder = *project;
    else
        folder = co_await terminalProjectRoot(token);
    // A stop during the listing throws Cancelled rather than opening a terminal in a fallback
    // folder.
    if (token.stop_requested())
        throw Cancelled();
    const TerminalScript script{
        std::move(executable), std::move(arguments), std::move(name), std::move(codexHome), claude,
        std::move(completion), std::move(folder)};
    const QString path = TerminalScripts::write(m_data, script, launchEnvironment());
    co_await Terminal::system().open(path);
}

void HostController::signIn(Agent agent)
{
    // Agents without login arguments cannot sign in, and a login window already being opened is
    // not opened twice.
    if (loginArguments(agent).isEmpty() || m_codexTerminalLogin.kind() == CodexTerminalLogin::Kind::opening)
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_codexTerminalLogin, CodexTerminalLogin(CodexTerminalLogin::Kind::opening));
    m_codexTerminalLoginTask.start([this, agent](std::stop_token token) { return signingIn(agent, token); });
}

QCoro::Task<void> HostController::signingIn(Agent agent, std::stop_token token)
{
    std::optional<QString> failure;
    try {
        co_await openAgentLoginTerminal(agent, token);
    } catch (const Cancelled &) {
        co_return; // only when we are gone
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // A failure that arrives after a stop publishes nothing either.
    if (token.stop_requested())
        co_return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_codexTerminalLogin, failure ? CodexTerminalLogin::failed(*failure)
                                                    : CodexTerminalLogin(CodexTerminalLogin::Kind::opened));
}

QCoro::Task<void> HostController::openAgentLoginTerminal(Agent agent, std::stop_token token)
{
    const auto executable = agentExecutable(agent);
    if (!executable)
        throw AppError(QStringLiteral("找不到 ") + label(agent) +
                       QStringLiteral(" 命令。请在设置中指定可执行文件。"));
    std::optional<QString> codexHome;
    if (agent == Agent::codex) {
        const QString fromEnvironment = QStringLiteral("CODEX_HOME");
        const QProcessEnvironment environment = launchEnvironment();
        // CODEX_HOME priority: the running service's reported home, then the configured local
        // runtime home, then CODEX_HOME from the launch environment. With none of these, codexHome
        // stays empty.
        if (m_status && m_status->codexHome)
            codexHome = m_status->codexHome;
        else if (m_configuration.codexLocalRuntimeHome)
            codexHome = m_configuration.codexLocalRuntimeHome;
        else if (environment.contains(fromEnvironment))
            codexHome = environment.value(fromEnvironment);
    }
    // The window is named after the agent id, for example codex-login, and opens in the first
    // available project.
    co_await openTerminal(*executable, loginArguments(agent), toString(agent) + QStringLiteral("-login"),
                          std::move(codexHome), false, std::nullopt, std::nullopt, std::move(token));
}

} // namespace veltrano
