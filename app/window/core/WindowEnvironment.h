#pragma once

#include <QObject>

namespace veltrano {

// What the main window needs to know of the desktop: whether the application is active and whether
// its main window is the visible, non-minimised key window. The application uses the Qt
// implementation; tests drive a fake.
class WindowEnvironment : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isApplicationActive() const = 0;
    virtual bool isMainWindowKey() const = 0;

Q_SIGNALS:
    // Some window of the application became key (not necessarily the main window).
    void windowBecameKey();
    void applicationBecameActive();
    // Either answer above may have changed.
    void stateChanged();
};

} // namespace veltrano
