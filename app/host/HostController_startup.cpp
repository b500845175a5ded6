/*
 * Reports whether the agent parts are busy, and runs on-demand rechecks of optional agents over
 * the service's control pipe. checkOptionalAgent starts the service if needed, records the agent
 * in m_optionalChecks and runs sendOptionalCheck as a task. That task sends checkOptionalAgent
 * with a 30-second limit; when the answer arrives, it clears the record and either rereads the
 * status or publishes a failure.
 */
#include "HostController.h"

#include "platform/Errors.h"

namespace veltrano {

bool HostController::areSettling() const
{
    // True while any part has work in flight: Claude setup, a Codex desktop handoff check or
    // login, or DeepSeek preparation.
    return m_claude.claudeSetup().isBusy() ||
           m_codex.desktopHandoff().kind() == CodexDesktopHandoff::Kind::checking || m_codex.loginBusy() ||
           m_deepSeek.preparation().isPreparing;
}

bool HostController::isUpdateRequired() const
{
    return m_updater->isRequired();
}

void HostController::refreshCodexDesktopWhenDue()
{
    m_codex.refreshDesktopWhenDue();
}

void HostController::refreshDeepSeek()
{
    m_deepSeek.installedAgentsRefreshed();
}

namespace {
constexpr Duration kOptionalCheckLimit = std::chrono::seconds(30);

QString optionalCheckFailure(AutomaticAgent agent)
{
    return QStringLiteral("未能重新检查 ") + name(agent) + QStringLiteral("，请稍后重试。");
}

DesktopHostPipe::Params optionalCheckParams(AutomaticAgent agent)
{
    return DesktopHostPipe::Params{{QStringLiteral("id"), toString(agent)}};
}
} // namespace

void HostController::checkOptionalAgent(AutomaticAgent agent)
{
    // At most one check per agent runs at a time; the set entry is removed when that task's answer
    // arrives.
    if (!canStart() || isStopping() || m_optionalChecks.contains(agent))
        return;
    const auto scope = m_changes.scope();
    if (!hasService())
        start();
    DesktopHostPipe *pipe = m_supervisor.pipe();
    // If start failed there is no pipe, the problem it published stands, and the agent is not
    // recorded.
    if (!pipe)
        return;
    m_optionalChecks.insert(agent);
    m_changes.mark();
    // Finished tasks are pruned before a new one is added, so the list does not keep growing with
    // completed checks.
    m_optionalCheckTasks.remove_if([](const TaskHandle &task) { return !task.isRunning(); });
    m_optionalCheckTasks.emplace_back(hostLog(), "optional agent check")
        .start([this, agent, pipe](std::stop_token token) {
            return sendOptionalCheck(agent, pipe, std::move(token));
        });
}

QCoro::Task<void> HostController::sendOptionalCheck(AutomaticAgent agent, DesktopHostPipe *pipe,
                                                    std::stop_token token)
{
    const bool checked = co_await pipe->send(QString::fromLatin1("checkOptionalAgent"),
                                             optionalCheckParams(agent), kOptionalCheckLimit, token);
    // A stop means the controller is going, so no state is touched.
    if (token.stop_requested())
        co_return;
    const auto scope = m_changes.scope();
    // The entry is cleared before the staleness check, so the agent can be checked again even when
    // this answer is dropped.
    m_optionalChecks.remove(agent);
    m_changes.mark();
    // An answer from an earlier service, or during a stop, is dropped.
    if (m_supervisor.pipe() != pipe || isStopping())
        co_return;
    if (checked)
        readStatus();
    else
        m_changes.publish(m_problem, std::optional<QString>(optionalCheckFailure(agent)));
}

} // namespace veltrano
