#pragma once

#include "app/window/types/MacProject.h"
#include "app/window/types/ProjectCommand.h"
#include "platform/ChangeBatch.h"
#include "platform/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>
#include <stop_token>

namespace veltrano {

class Clock;
class ProjectsPageSource;

// What the projects page's list panel holds.
enum class ProjectsPanel {
    loading, // "正在读取项目…"
    nothing, // the first refresh failed: the frame stays empty
    empty,   // "尚未添加项目"
    rows,
};

// What a confirmation sheet asks.
struct ConfirmationRequest {
    QString title;
    QString message;
    QString action;
    std::optional<QString> symbol;
    std::optional<QString> detail;

    bool operator==(const ConfirmationRequest &) const = default;

    // The sheet that confirms removing `project` from the list.
    static ConfirmationRequest projectRemoval(const MacProject &project);
};

// The page's own state, as the page shows it.
struct ProjectsPageState {
    std::optional<QList<MacProject>> projects;
    int mutationID = 0;
    bool isUpdating = false;
    std::optional<QString> loadError;
    std::optional<QString> actionError;

    bool operator==(const ProjectsPageState &) const = default;

    ProjectsPanel panel() const;
    // The error line: the failed change's message, else the failed refresh's.
    std::optional<QString> errorLine() const;
};

// The projects page's refreshes and changes. A refresh runs at once and then every 3 s while the
// page is shown and its window is active (one more when the window becomes inactive); a change
// (add, remove) runs alone, a refresh skips its turn meanwhile, and a refresh already waiting
// when a change starts drops its outcome. A change runs to its end even when the page goes away,
// and then changes nothing.
class ProjectsPageModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kRefreshInterval{3};

    // `source` and `clock` must outlive the model.
    ProjectsPageModel(ProjectsPageSource &source, Clock &clock, QObject *parent = nullptr);
    ~ProjectsPageModel() override;

    const ProjectsPageState &state() const { return m_state; }

    // The refresh loop runs while the page is shown; it starts anew when the window's active state
    // changes.
    void setShown(bool shown);
    // The page was left: its state starts afresh (no list, no messages), and what is still running
    // for the old state changes nothing when it ends.
    void discardState();
    void setWindowActive(bool active);
    bool isShown() const { return m_shown; }
    bool isWindowActive() const { return m_windowActive; }

    // Starts an addition or a removal; ignored while one runs.
    void update(const ProjectCommand &command);
    void add(const QString &folder);
    void remove(const QString &projectID);
    // The Codex-history switch.
    void setCodexHistory(bool include);

Q_SIGNALS:
    void changed();

private:
    void restartRefresh();
    QCoro::Task<void> refreshLoop(bool active, std::stop_token token);
    QCoro::Task<void> reloadProjects(std::stop_token token);
    static QCoro::Task<void> runChange(QCoro::Task<QList<MacProject>> change,
                                       QPointer<ProjectsPageModel> model, int generation);
    void finishChange(int generation, std::optional<QList<MacProject>> projects,
                      std::optional<QString> error);
    ProjectsPageSource &m_source;
    Clock &m_clock;
    ChangeBatch m_changes;
    ProjectsPageState m_state;
    // Counts discarded states; a change reports only to the state it started from.
    int m_generation = 0;
    bool m_shown = false;
    bool m_windowActive = true;
    TaskHandle m_refresh;
};

} // namespace veltrano
