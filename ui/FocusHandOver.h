#pragma once

class QWidget;

namespace veltrano::ui {

// Where the focus goes when what held it goes away: a screen or a page replaced by another, a
// control disabled while its work runs. Qt leaves the focus nowhere, or hands it to whatever
// control comes next, which the user did not choose.

// Whether Tab can stop on `widget` while `container` shows: it takes Tab focus, is enabled and shown.
bool takesTabFocus(const QWidget *widget, const QWidget *container);

// The first control inside `container` that Tab reaches, or null.
QWidget *firstTabStop(QWidget *container);

// Whether the focus that `focused` holds in `window` came from the keyboard or the program rather
// than a click, so that the control taking it over shows its ring the same way. `focused` may be
// null (the focus was already lost): the window then tells whether the keyboard last moved it.
bool focusCameByKeyboard(const QWidget *focused, const QWidget *window);

// Gives `control` the focus, with its ring when `byKeyboard`. Nothing when `control` is null.
void handFocusTo(QWidget *control, bool byKeyboard);

} // namespace veltrano::ui
