#pragma once

#include <QColor>

class QWidget;

namespace veltrano::ui {

// Draws the keyboard focus of a control: a 2 px ring in the accent colour just outside the
// control's frame, shown while the control has the focus that the keyboard or the program gave it
// (a click that focuses a control shows none). `radius` is the control's own corner radius; the
// ring follows it. The ring is drawn by the nearest enclosing widget with room for it, so a row
// that holds the control edge to edge does not cut it; it is cut only where the control itself is
// (a scrolled-out part). Adding a ring twice keeps one.
void addFocusRing(QWidget *control, int radius);

// Whether the control's ring is showing now (tests and screenshots).
bool focusRingShown(const QWidget *control);

// The ring's colour in the control's appearance: opaque, at least 3:1 against the window and
// control backgrounds of either appearance.
QColor focusRingColor(const QWidget *control);

constexpr int kFocusRingWidth = 2;
// The corner radius of the style's own fields, pop-ups and check boxes, for their rings.
constexpr int kControlRadius = 2;

} // namespace veltrano::ui
