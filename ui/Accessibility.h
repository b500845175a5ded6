#pragma once

#include <QString>

class QAbstractButton;
class QWidget;

namespace veltrano::ui {

// Marks a title as a heading for assistive technologies: a label is read by its text, a widget
// that paints its title by its accessible name.
void markHeading(QWidget *title);

// A button's state that assistive technologies read as its value ("已展开", "有新版本"), apart from
// its name and description. An empty text clears it. Qt's AT-SPI bridge exports no value text for a
// button, so what a screen reader must hear also goes through one of the two below.
void setAccessibleValue(QAbstractButton *button, const QString &value);
QString accessibleValue(const QAbstractButton *button);

// A button that shows or hides a part: expandable, and expanded or collapsed.
void setAccessibleExpanded(QAbstractButton *button, bool expanded);

// A mark read with the button's name ("有新版本"): its value, and its description, where the AT-SPI
// bridge carries it. Empty clears both; the description then falls back to the tooltip.
void setAccessibleMark(QAbstractButton *button, const QString &mark);

// One choice of several (a segment of a picker): a radio button whose checked state is the
// button's. Its actions click it, so that the click's handler makes the choice; they never toggle
// the button behind the handler's back.
void markChoice(QAbstractButton *button);

// An inline message that a screen reader must hear (a form's input error, a save that failed):
// one element with the alert role, read by its accessible name, whose children are not read
// separately. Qt announces it as it comes on screen; setMessageText() announces a new text while it
// stays there. `alert` false makes it an ordinary element again. Qt 6.4 has no state for "updates
// frequently"; the announcement of every change stands in for it.
void markAlert(QWidget *message, bool alert = true);

// Names a message by the text it shows; an alert on screen announces a changed text.
void setMessageText(QWidget *message, const QString &text);

// A panel drawn over the window (a popover) that a screen reader reads as a dialog named by its
// accessible name, its content inside.
void markDialog(QWidget *panel);

} // namespace veltrano::ui
