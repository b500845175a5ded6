/*
 * Keeps the projects page's state (the list, its load error, an action error and a busy flag),
 * reloaded by a loop while the page is shown and changed by commands the user runs. Visibility or
 * window activity changes restart the loop: an inactive window loads once, an active one reloads
 * at each interval. Changes run outside the loop and outlive the page. A mutation id keeps a load
 * that overlaps a change from overwriting its result, and a generation counter drops the result of
 * a change started before discardState.
 */
#include "app/window/core/ProjectsPageModel.h"

#include "app/window/core/ProjectsPageSource.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/Logging.h"
#include "shared/ErrorDescription.h"

#include <QPointer>
#include <QUrl>

namespace veltrano {

namespace {
VELTRANO_LOGGING_CATEGORY(projectsLog, "veltrano.window")
} // namespace

ConfirmationRequest ConfirmationRequest::projectRemoval(const MacProject &project)
{
    return {QStringLiteral("从 Veltrano 移除 ") + project.name + QStringLiteral("？"),
            QStringLiteral(
                "此项目及会话将被隐藏，本机文件和 Agent 原始历史会保留。重新添加同一文件夹即可恢复显示。"),
            QStringLiteral("移除"), QStringLiteral("folder.badge.minus"), project.path};
}

ProjectsPanel ProjectsPageState::panel() const
{
    // A loaded list decides between empty and rows; after a later load error the old rows stay,
    // since the list is kept.
    if (projects)
        return projects->isEmpty() ? ProjectsPanel::empty : ProjectsPanel::rows;
    return loadError ? ProjectsPanel::nothing : ProjectsPanel::loading;
}

std::optional<QString> ProjectsPageState::errorLine() const
{
    // An action error takes precedence over a load error.
    return actionError ? actionError : loadError;
}

ProjectsPageModel::ProjectsPageModel(ProjectsPageSource &source, Clock &clock, QObject *parent)
    : QObject(parent), m_source(source), m_clock(clock), m_changes([this] { Q_EMIT changed(); }),
      m_refresh(projectsLog(), "project refresh")
{
}

ProjectsPageModel::~ProjectsPageModel()
{
    // Only the refresh is cancelled; a running change holds a QPointer to the model and does
    // nothing once it is gone.
    m_refresh.cancel();
}

void ProjectsPageModel::setShown(bool shown)
{
    if (m_shown == shown)
        return;
    m_shown = shown;
    restartRefresh();
}

void ProjectsPageModel::discardState()
{
    // The generation is bumped first so a change still running cannot write into the fresh state.
    ++m_generation;
    m_refresh.cancel();
    const auto scope = m_changes.scope();
    m_changes.publish(m_state, ProjectsPageState());
    restartRefresh();
}

void ProjectsPageModel::setWindowActive(bool active)
{
    if (m_windowActive == active)
        return;
    m_windowActive = active;
    restartRefresh();
}

void ProjectsPageModel::restartRefresh()
{
    if (!m_shown) {
        m_refresh.cancel();
        return;
    }
    const bool active = m_windowActive;
    // The activity is captured when the loop starts, so a later change of window activity takes
    // effect only through another restart.
    m_refresh.start([this, active](std::stop_token token) { return refreshLoop(active, std::move(token)); });
}

QCoro::Task<void> ProjectsPageModel::refreshLoop(bool active, std::stop_token token)
{
    co_await reloadProjects(token);
    // With an inactive window the loop ends after the first load.
    while (active && !token.stop_requested()) {
        co_await m_clock.sleep(kRefreshInterval, token);
        if (token.stop_requested())
            co_return;
        co_await reloadProjects(token);
    }
}

QCoro::Task<void> ProjectsPageModel::reloadProjects(std::stop_token token)
{
    // Skipped while a change runs, because the change publishes its own resulting list.
    if (m_state.isUpdating || token.stop_requested())
        co_return;
    // If a change starts during the load, the mutation id moves on and this load is dropped: with
    // 3 remembered, adding a folder makes it 4 and the older list is discarded.
    const int remembered = m_state.mutationID;
    std::optional<QList<MacProject>> listed;
    std::optional<QString> error;
    try {
        listed = co_await m_source.projects(ProjectCommand::list(), token);
    } catch (const Cancelled &) {
        // A cancelled load leaves the state untouched.
        co_return;
    } catch (const std::exception &failure) {
        error = describe(failure);
    }
    // The page may have gone while the command ran: its stop comes first.
    if (token.stop_requested() || m_state.mutationID != remembered)
        co_return;
    const auto scope = m_changes.scope();
    if (listed) {
        m_changes.publish(m_state.projects, std::move(listed));
        m_changes.publish(m_state.loadError, std::optional<QString>());
    } else {
        m_changes.publish(m_state.loadError, std::move(error));
    }
}

void ProjectsPageModel::update(const ProjectCommand &command)
{
    if (m_state.isUpdating)
        return;
    const auto scope = m_changes.scope();
    // The mutation id is bumped in the same scope, so an overlapping load sees the change and
    // discards its own result.
    m_changes.publish(m_state.mutationID, m_state.mutationID + 1);
    m_changes.publish(m_state.isUpdating, true);
    m_changes.publish(m_state.actionError, std::optional<QString>());
    // Never stopped: a change the user asked for completes even when the page goes.
    runChange(m_source.projects(command, {}), QPointer<ProjectsPageModel>(this), m_generation);
}

void ProjectsPageModel::add(const QString &folder)
{
    update(ProjectCommand::add(QUrl::fromLocalFile(folder)));
}

void ProjectsPageModel::remove(const QString &projectID)
{
    update(ProjectCommand::remove(projectID));
}

// Not the page's task: it runs to its end when the page has gone, and then changes nothing.
QCoro::Task<void> ProjectsPageModel::runChange(QCoro::Task<QList<MacProject>> change,
                                               QPointer<ProjectsPageModel> model, int generation)
{
    std::optional<QList<MacProject>> projects;
    std::optional<QString> error;
    try {
        projects = co_await std::move(change);
    } catch (const Cancelled &) {
        // The controller is going away: nothing to report.
    } catch (const std::exception &failure) {
        qCWarning(projectsLog) << "a project change failed";
        error = describe(failure);
    }
    // The model may have been destroyed while the change ran; then the result is dropped.
    if (model)
        model->finishChange(generation, std::move(projects), std::move(error));
}

void ProjectsPageModel::finishChange(int generation, std::optional<QList<MacProject>> projects,
                                     std::optional<QString> error)
{
    // A different generation means discardState ran meanwhile, and the fresh state already has
    // isUpdating false.
    if (generation != m_generation)
        return;
    const auto scope = m_changes.scope();
    if (projects) {
        m_changes.publish(m_state.projects, std::move(projects));
        m_changes.publish(m_state.loadError, std::optional<QString>());
    }
    // A failed change keeps the previous list and load error and only sets the action error;
    // isUpdating is cleared either way.
    if (error)
        m_changes.publish(m_state.actionError, std::move(error));
    m_changes.publish(m_state.isUpdating, false);
}

void ProjectsPageModel::setCodexHistory(bool include)
{
    const auto scope = m_changes.scope();
    // The returned error, if any, becomes the action error; success clears an earlier one.
    m_changes.publish(m_state.actionError, m_source.setCodexHistory(include));
}

} // namespace veltrano
