#pragma once

class QDialog;
class QPushButton;
class QWidget;

namespace veltrano::ui {

// Opens `dialog` as a window-modal sheet over its parent's window; it is deleted once closed.
void openSheet(QDialog *dialog);

// Return belongs to `defaultButton` alone (none when null), unless a focused button activates
// itself on Return (`activateOnReturn`): every other push button under `root` loses its default and
// auto-default roles.
void wireDefaultButton(QWidget *root, QPushButton *defaultButton);

} // namespace veltrano::ui
