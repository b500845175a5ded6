#pragma once

#include <QString>

class QAbstractButton;
class QLabel;

namespace veltrano::ui {

// Marks a title as a heading for assistive technologies.
void markHeading(QLabel *title);

// A button's state that assistive technologies read as its value ("已展开", "有新版本"), apart from
// its name and description. An empty text clears it.
void setAccessibleValue(QAbstractButton *button, const QString &value);
QString accessibleValue(const QAbstractButton *button);

} // namespace veltrano::ui
