#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace veltrano::ui {

// The one registry of the symbols the views draw. Each symbol name maps to an icon of the
// freedesktop icon-naming scheme (symbolic variant), looked up in the user's icon theme with
// Adwaita as the fallback, or is drawn by the registry itself; symbolic icons are single-colour,
// so they are tinted to the palette.
class Icons {
public:
    // The freedesktop name for a symbol; empty for a symbol the registry does not know or draws.
    static QString themeName(const QString &symbol);
    // Whether the registry draws the symbol itself (no theme has it in the shape wanted).
    static bool isDrawn(const QString &symbol);
    // Every symbol the registry maps, sorted.
    static QStringList symbols();

    // The untinted icon; null for an unknown symbol or when no theme has it.
    static QIcon icon(const QString &symbol);
    // The icon tinted with `color` (tray and menu items take a multi-size icon).
    static QIcon icon(const QString &symbol, const QColor &color);
    // A square image of `logicalSize` logical pixels at `devicePixelRatio`, tinted with `color`;
    // null for an unknown or missing symbol.
    static QPixmap pixmap(const QString &symbol, qreal logicalSize, const QColor &color,
                          qreal devicePixelRatio = 1.0);
};

} // namespace veltrano::ui
