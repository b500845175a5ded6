#pragma once

#include <QColor>

#include <functional>

class QWidget;

namespace veltrano::ui {

// The opaque colour that a control shows along its own edge where it fills its frame in a colour
// of its own (a filled button, a selected row); an invalid colour while it shows the background.
using FocusRingFace = std::function<QColor()>;

// Draws the keyboard focus of a control: a 2 px ring in the accent colour just outside the
// control's frame, shown while the control has the focus that the keyboard or the program gave it
// (a click that focuses a control shows none). `radius` is the control's own corner radius; the
// ring follows it. The ring is drawn by the nearest enclosing widget with room for it, so a row
// that holds the control edge to edge does not cut it; it is cut only where the control itself is
// (a scrolled-out part). `face` is the control's own edge colour, which the ring keeps 3:1 against
// too. Adding a ring twice keeps one, with the last face given.
void addFocusRing(QWidget *control, int radius, FocusRingFace face = {});

// Paints the control's ring again after its face changed.
void updateFocusRing(QWidget *control);

// Shows the control's ring whenever it holds the focus, also the focus that its window gives it as
// it opens: for the control that Return activates from the start (a sheet's default button).
void showFocusRingFromTheStart(QWidget *control);

// Whether the control's ring is showing now (tests and screenshots).
bool focusRingShown(const QWidget *control);

// The ring's colour in the control's appearance: opaque, at least 3:1 against the window and
// control backgrounds of either appearance, and against the control's face: the accent, deepened
// in the light appearance and lightened in the dark one as far as a face close to it needs.
QColor focusRingColor(const QWidget *control);

constexpr int kFocusRingWidth = 2;
// The corner radius of the style's own fields, pop-ups and check boxes, for their rings.
constexpr int kControlRadius = 2;

} // namespace veltrano::ui
