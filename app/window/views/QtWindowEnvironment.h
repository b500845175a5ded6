#pragma once

#include "app/window/core/WindowEnvironment.h"

#include <QPointer>
#include <QWidget>

class QWindow;

namespace veltrano {

// The desktop as Qt reports it: the application's state and its focus window. The main window is
// shown when its top-level window is visible and not minimised, and key when it also has the focus.
class QtWindowEnvironment final : public WindowEnvironment {
    Q_OBJECT
public:
    explicit QtWindowEnvironment(QObject *parent = nullptr);

    // The widget whose top-level window is the main window; set once it exists.
    void setRoot(QWidget *root);

    bool isApplicationActive() const override;
    bool isMainWindowShown() const override;
    bool isMainWindowKey() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusWindowChanged(QWindow *window);
    void applicationStateChanged(Qt::ApplicationState state);

    QPointer<QWidget> m_root;
    bool m_active = false;
};

} // namespace veltrano
