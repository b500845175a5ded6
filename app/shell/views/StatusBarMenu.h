#pragma once

#include "StatusMenuModel.h"

#include <QColor>
#include <QImage>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QPalette;
class QSystemTrayIcon;

namespace veltrano {

class AgentLaunchController;
class HostController;

// The application's item in the system tray: the brand image, the service state as its tooltip,
// and a menu with the state, "打开主窗口", the current error and "退出 Veltrano". The menu follows
// the state before it opens and after every change the host or the launcher publishes. Main thread
// only; the item is shown as soon as it is created.
class StatusBarMenu final : public QObject {
    Q_OBJECT

public:
    // `controller` and `launcher` must outlive this object. `openMainWindow` opens and fronts the
    // main window; `quit` is the application's one quit path (it may keep the process running until
    // the host service has stopped).
    StatusBarMenu(HostController &controller, AgentLaunchController &launcher,
                  std::function<void()> openMainWindow, std::function<void()> quit,
                  QObject *parent = nullptr);
    ~StatusBarMenu() override;

    StatusBarMenu(const StatusBarMenu &) = delete;
    StatusBarMenu &operator=(const StatusBarMenu &) = delete;

    // The current state as the item shows it.
    StatusMenuModel model() const;
    QSystemTrayIcon &trayIcon() const { return *m_trayIcon; }
    QMenu &menu() const { return *m_menu; }

    // The action of "打开主窗口".
    void showMainWindow();

    // The colour of a dot under `palette` (dark when its window colour is dark).
    static QColor colour(StatusDotColour dot, const QPalette &palette);
    // The state item's image: 15 × 15 points, a filled circle 7 points across in its centre.
    static QImage dotImage(const QColor &colour, qreal devicePixelRatio);
    // Shows the error item, or hides it without one. The message is outside text: its title is
    // shown as text and its tooltip as plain text, whatever markup it holds.
    static void showError(QAction &item, const std::optional<StatusMenuError> &error);

private:
    // Brings the item and the menu up to date; `always` rebuilds even an unchanged state.
    void render(bool always);

    HostController &m_controller;
    AgentLaunchController &m_launcher;
    std::function<void()> m_openMainWindow;
    std::function<void()> m_quit;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    QAction *m_stateAction = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_errorAction = nullptr;
    QAction *m_quitAction = nullptr;
    std::optional<StatusMenuModel> m_shown;
};

} // namespace veltrano
