#pragma once

#include <QString>

namespace veltrano {

// The applications' accessibility trees through AT-SPI.
class AccessibilityTree {
public:
    // Elements of a window taken per element, and examined per check.
    static constexpr int kChildrenPerElement = 16;
    static constexpr int kExaminedElements = 96;
    // Elements looked at while searching for the focused element, every child of each taken.
    static constexpr int kFocusSearchElements = 4096;

    // True when the accessibility bus answers; without it no window can be judged.
    static bool reachable();

    // Finds the application of `processId` and its one window titled `title`, then walks from the
    // application's focused element and that window: false at a password field, a dialog, an alert
    // or a file chooser, and when the application or the window cannot be found unambiguously.
    static bool permits(qint32 processId, const QString &title);
};

} // namespace veltrano
