#pragma once

class QAbstractButton;

namespace veltrano::ui {

// Return (or Enter) on the focused `button` activates it, as Space does, instead of reaching the
// window's or the form's primary action: a click, or for a tool button that pops its menu up on
// press, the menu. Anywhere else Return keeps its primary action. Adding it twice keeps one.
void activateOnReturn(QAbstractButton *button);

} // namespace veltrano::ui
