/*
 * Backs the projects page with HostController. Project listing is the controller's coroutine, with
 * the stop token passed through, and the Codex history flag is read from the host configuration
 * and written through the controller.
 */
#include "app/shell/live/LiveProjectsPageSource.h"

#include "app/host/HostController.h"

namespace veltrano {

LiveProjectsPageSource::LiveProjectsPageSource(HostController &controller, QObject *parent)
    : ProjectsPageSource(parent), m_controller(controller)
{
    connect(&controller, &HostController::changed, this, &ProjectsPageSource::changed);
}

QCoro::Task<QList<MacProject>> LiveProjectsPageSource::projects(ProjectCommand command, std::stop_token token)
{
    return m_controller.projects(std::move(command), std::move(token));
}

bool LiveProjectsPageSource::includeCodexHistory() const
{
    return m_controller.configuration().includeCodexHistory;
}

bool LiveProjectsPageSource::isStopping() const
{
    return m_controller.isStopping();
}

// Returns nullopt on success. On failure it returns the controller's problem text, or a fixed
// fallback message when the controller reports none.
std::optional<QString> LiveProjectsPageSource::setCodexHistory(bool include)
{
    if (m_controller.setCodexHistory(include))
        return std::nullopt;
    return m_controller.problem().value_or(QStringLiteral("无法保存设置。"));
}

} // namespace veltrano
