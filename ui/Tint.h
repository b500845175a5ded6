#pragma once

#include "ui/Colors.h"

#include <QPalette>

class QWidget;

namespace veltrano::ui {

// Keeps one role of `widget`'s own palette at a system colour of the widget's appearance, also
// after the appearance changes (the window's palette switches between light and dark). Setting
// the same role again replaces the colour.
void tint(QWidget *widget, QPalette::ColorRole role, SystemColor color, qreal opacity = 1.0);
// The same with a fixed colour for each appearance.
void tint(QWidget *widget, QPalette::ColorRole role, const QColor &light, const QColor &dark);

// Text in a system colour: the roles a label's or a button's text is drawn with.
void tintText(QWidget *widget, SystemColor color);

} // namespace veltrano::ui
