/*
 * Drives the controller's periodic pass and offers stateless helpers for reading the host status
 * file and judging what a change triggers. start() gives `pass` to a TaskHandle coroutine that
 * calls it and then sleeps kInterval until its token stops. read(), reportsReady() and react()
 * keep no state and are called by the owner.
 */
#include "StatusMonitor.h"

#include "HostLogging.h"

#include <QFile>

namespace veltrano {

StatusMonitor::StatusMonitor(Clock &clock) : m_clock(clock), m_task(hostLog(), "status monitor") {}

void StatusMonitor::start(std::function<void()> pass)
{
    m_task.start(
        [this, pass = std::move(pass)](std::stop_token token) { return loop(pass, std::move(token)); });
}

QCoro::Task<void> StatusMonitor::loop(std::function<void()> pass, std::stop_token token)
{
    // The pass runs before the first sleep, so the first check happens at once. The token is
    // checked again after each sleep.
    while (!token.stop_requested()) {
        pass();
        co_await m_clock.sleep(kInterval, token);
    }
}

std::optional<HostStatus> StatusMonitor::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A read error partway through the file yields none rather than an attempt to decode a partial
    // file.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    try {
        return HostStatus::decode(bytes);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool StatusMonitor::reportsReady(const HostStatus &status, const QString &id)
{
    if (!status.agents)
        return false;
    for (const AgentStatus &entry : *status.agents) {
        // Only the first matching id matters when it is ready. A later duplicate that is ready
        // still counts.
        if (entry.id == id && entry.status == QLatin1String("ready"))
            return true;
    }
    return false;
}

StatusMonitor::Reaction StatusMonitor::react(const std::optional<HostStatus> &previous,
                                             const HostStatus &next, bool claudeSetupFailed,
                                             bool codexTerminalLoginOpened)
{
    const auto online = QLatin1String("online");
    Reaction reaction;
    // If the previous status was none or "offline" and the next is "online", the check is due. An
    // "online" status following "online" is not.
    reaction.claudeCheckDue = (!previous || previous->state != online) && next.state == online;
    reaction.claudeFailureCleared = claudeSetupFailed && reportsReady(next, QStringLiteral("claude"));
    reaction.codexTerminalLoginDone = codexTerminalLoginOpened && reportsReady(next, QStringLiteral("codex"));
    return reaction;
}

} // namespace veltrano
