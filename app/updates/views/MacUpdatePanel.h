#pragma once

#include "app/updates/views/UpdatePanelSource.h"
#include "app/updates/views/UpdatePanelState.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace veltrano {

namespace ui {
class RenderScheduler;
}

// The view through which the user sees and installs application updates: the controller's
// state in one of three presentations. It only downloads the package, reveals it in the file
// manager and offers to quit; the user replaces the application.
class MacUpdatePanel final : public QWidget {
    Q_OBJECT
public:
    using Presentation = UpdatePresentation;

    struct Actions {
        // The back button ("关闭" / "返回"); nothing when absent.
        std::function<void()> back;
        // "退出 Veltrano": the application's quit path.
        std::function<void()> quit;
        // "在访达中显示"; absent: revealPackage().
        std::function<void(const QUrl &)> reveal;
    };

    // `source` must outlive the panel.
    MacUpdatePanel(UpdatePanelSource &source, Presentation presentation, Actions actions,
                   QWidget *parent = nullptr);

    Presentation presentation() const { return m_presentation; }
    // What the panel shows now.
    const std::optional<UpdatePanelState> &shown() const { return m_shown; }
    // Renders a pending change at once (first display, tests).
    void renderNow();

    // Selects the package in the desktop's file manager, else opens its folder.
    static void revealPackage(const QUrl &package);

private:
    void build();
    void render();

    UpdatePanelSource &m_source;
    const Presentation m_presentation;
    Actions m_actions;
    ui::RenderScheduler *m_scheduler = nullptr;
    std::optional<UpdatePanelState> m_shown;

    QLabel *m_title = nullptr;
    QPushButton *m_back = nullptr;
    QLabel *m_requiredNotice = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_release = nullptr;
    QWidget *m_checking = nullptr;
    QLabel *m_current = nullptr;
    QLabel *m_failure = nullptr;
    QPushButton *m_download = nullptr;
    QWidget *m_progressBox = nullptr;
    QLabel *m_progressLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_downloaded = nullptr;
    QPushButton *m_reveal = nullptr;
    QPushButton *m_quit = nullptr;
    QPushButton *m_check = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_errorCheck = nullptr;
};

} // namespace veltrano
