#pragma once

class QDialog;
class QLabel;
class QPushButton;
class QString;
class QWidget;

namespace veltrano::ui {

// Opens `dialog` as a window-modal sheet over its parent's window; it is deleted once closed.
void openSheet(QDialog *dialog);

// Shows `text` as the sheet's title and names the sheet by it: a screen reader announces a sheet
// by its name.
void setSheetTitle(QDialog *sheet, QLabel *title, const QString &text);

// Return belongs to `defaultButton` alone (none when null), unless a focused button activates
// itself on Return (`activateOnReturn`): every other push button under `root` loses its default and
// auto-default roles.
void wireDefaultButton(QWidget *root, QPushButton *defaultButton);

} // namespace veltrano::ui
