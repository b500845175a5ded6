#pragma once

#include <QObject>

namespace veltrano {

// What the main window needs to know of the desktop: whether the application is active, whether
// its main window is shown (visible, not minimised) and whether it is the key window. The
// application uses the Qt implementation; tests drive a fake.
class WindowEnvironment : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isApplicationActive() const = 0;
    // The main window is visible and not minimised, whether or not it has the focus.
    virtual bool isMainWindowShown() const = 0;
    // Shown, and the window with the focus.
    virtual bool isMainWindowKey() const = 0;
    // The window is in front: the application is active and the main window shown. Key is more: a
    // sheet or a chooser of the window's own may have the focus while it is still in front.
    bool isMainWindowActive() const { return isApplicationActive() && isMainWindowShown(); }

Q_SIGNALS:
    // Some window of the application became key (not necessarily the main window).
    void windowBecameKey();
    void applicationBecameActive();
    // Any answer above may have changed.
    void stateChanged();
};

} // namespace veltrano
