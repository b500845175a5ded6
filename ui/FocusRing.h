#pragma once

class QWidget;

namespace veltrano::ui {

// Draws the keyboard focus of a control that paints itself: a 2 px ring in the accent colour just
// outside the control's frame (inside its parent's edge where the control touches it), shown while the
// control has the focus that the keyboard or the program gave it (a click that focuses a control shows none).
// `radius` is the control's own corner radius; the ring follows it. Adding a ring twice keeps one.
void addFocusRing(QWidget *control, int radius);

// Whether the control's ring is showing now (tests and screenshots).
bool focusRingShown(const QWidget *control);

} // namespace veltrano::ui
