#pragma once

#include <QColor>

class QWidget;
class QPalette;

namespace veltrano::ui {

enum class Appearance { light, dark };

// The named system colours the views use, in both appearances.
enum class SystemColor {
    label,
    secondaryLabel,
    tertiaryLabel,
    separator,
    windowBackground,
    controlBackground,
    sidebarBackground,
    blue,
    green,
    orange,
    red,
    yellow,
    purple,
    gray,
};

QColor systemColor(SystemColor color, Appearance appearance);
// The colour in the widget's appearance.
QColor systemColor(SystemColor color, const QWidget *widget);

// Dark when the palette's window colour is dark, whatever the theme calls itself.
Appearance appearanceOf(const QPalette &palette);
Appearance appearanceOf(const QWidget *widget);

// `color` with its alpha multiplied by `opacity` (0…1).
QColor withOpacity(QColor color, qreal opacity);
// The opaque colour that `top` (translucent) shows laid over the opaque `under`.
QColor opaqueOver(const QColor &top, const QColor &under);
// The contrast ratio of two opaque colours (1 to 21), from their relative sRGB luminance.
double contrastRatio(const QColor &one, const QColor &other);

// A palette of the given appearance for previews and screenshots.
QPalette standardPalette(Appearance appearance);

} // namespace veltrano::ui
