#pragma once

#include "app/window/core/ProjectsPageModel.h"
#include "app/window/types/MacProject.h"
#include "ui/MiddleElidedLabel.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veltrano {

class Clock;
class ProjectsPageModel;
class ProjectsPageSource;
class WindowEnvironment;

namespace ui {
class ActivityIndicator;
class Divider;
class FileChooser;
class MenuButton;
class RenderScheduler;
class SymbolLabel;
} // namespace ui

// Shows a confirmation sheet over the page's window; `confirmed` runs once, after the sheet closed
// by its confirming button, and never when it was cancelled.
using ConfirmationPresenter =
    std::function<void(QWidget *parent, const ConfirmationRequest &request, std::function<void()> confirmed)>;

// One project's row: folder symbol, name, path, availability, and the actions menu.
class ProjectRow : public QWidget {
    Q_OBJECT
public:
    ProjectRow(const MacProject &project, std::function<void(const MacProject &)> remove,
               QWidget *parent = nullptr);

    void setProject(const MacProject &project);
    void setActionsEnabled(bool enabled);
    const MacProject &project() const { return m_project; }
    ui::MenuButton *menuButton() const { return m_menu; }

    // The folder symbol's colour: blue when the folder is usable, secondary otherwise.
    QColor folderColor() const;
    QLabel *pathLabel() const { return m_path; }
    QLabel *unavailableLabel() const { return m_unavailable; }

private:
    MacProject m_project;
    std::function<void(const MacProject &)> m_remove;
    QWidget *m_tile;
    ui::MiddleElidedLabel *m_name;
    ui::MiddleElidedLabel *m_path;
    QLabel *m_unavailable;
    ui::MenuButton *m_menu;
    bool m_initialised = false;
};

// The projects page: its title and add button, the list panel (rows, empty state or progress), the
// error line and the Codex-history switch. The list refreshes every 3 s while the page is shown and
// its window active (`followWindow`, or `setWindowActive`). The page's state lives while it is
// shown: leaving it (a hide that is not a minimisation) starts it afresh.
class ProjectsPage : public QWidget {
    Q_OBJECT
public:
    // `source`, `clock` and `chooser` must outlive the page.
    ProjectsPage(ProjectsPageSource &source, Clock &clock, ui::FileChooser &chooser,
                 ConfirmationPresenter confirm, QWidget *parent = nullptr);
    ~ProjectsPage() override;

    void setWindowActive(bool active);
    // Active while the window is in front (application active, window shown), also while a sheet
    // or a chooser of its own has the focus.
    void followWindow(WindowEnvironment &environment);
    ProjectsPageModel &model() const { return *m_model; }
    void render();

    QList<ProjectRow *> rows() const;
    QPushButton *addButton() const { return m_add; }
    QCheckBox *historySwitch() const { return m_history; }
    int rowsCreated() const { return m_rowsCreated; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Row {
        QString key;
        QWidget *container = nullptr;
        ui::Divider *divider = nullptr;
        ProjectRow *view = nullptr;
    };

    QWidget *header();
    QWidget *listPanel();
    QWidget *historyPanel();
    Row makeRow(const MacProject &project);
    void renderRows(const QList<MacProject> &projects, bool enabled);
    void selectProject();
    void confirmRemoval(const MacProject &project);
    void holdFocus();
    void returnFocus();

    ProjectsPageSource &m_source;
    ui::FileChooser &m_chooser;
    ConfirmationPresenter m_confirm;
    ProjectsPageModel *m_model;
    ui::RenderScheduler *m_scheduler;
    QPushButton *m_add = nullptr;
    QVBoxLayout *m_list = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_loading = nullptr;
    ui::SymbolLabel *m_error = nullptr;
    QCheckBox *m_history = nullptr;
    QList<Row> m_rows;
    int m_rowsCreated = 0;
    // The control whose focus the page holds while a change runs with it disabled.
    bool m_holdingFocus = false;
    QPointer<QWidget> m_heldFocus;
    bool m_heldByKeyboard = false;
};

} // namespace veltrano
