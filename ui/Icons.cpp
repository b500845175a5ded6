/*
 * Maps symbol names to icons in two ways: a fixed table gives most symbols a freedesktop symbolic
 * icon name plus its folder in the Adwaita theme, and a second table gives the rest a painting
 * function. icon(symbol) tries the drawn table first, then the user's icon theme, then the Adwaita
 * SVG file under the XDG data directories, and logs and answers a null icon when all fail.
 * pixmap() renders that icon at a device-pixel size, tints it through SourceIn composition and
 * caches the result in QPixmapCache. The coloured icon() overload collects such pixmaps at several
 * sizes and ratios.
 */
#include "ui/Icons.h"

#include "ui/UiLog.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QStandardPaths>

#include <cmath>

namespace veltrano::ui {

namespace {

// Both pointers come from string literals in the registry table, so they stay valid for the whole
// program.
struct ThemeIcon {
    const char *name;
    // The folder of the fallback theme that holds it, so it is found without a theme index.
    const char *context;
};

const QHash<QString, ThemeIcon> &registry()
{
    // Built once, on the first call. Two symbols ("iphone" and "phone") share one theme icon, so
    // themeName answers the same name for both.
    static const QHash<QString, ThemeIcon> icons{
        {QStringLiteral("arrow.down.to.line"), {"folder-download-symbolic", "places"}},
        {QStringLiteral("briefcase"), {"emblem-documents-symbolic", "emblems"}},
        {QStringLiteral("checkmark"), {"object-select-symbolic", "actions"}},
        {QStringLiteral("checkmark.circle"), {"emblem-ok-symbolic", "emblems"}},
        {QStringLiteral("chevron.down"), {"pan-down-symbolic", "ui"}},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), {"text-editor-symbolic", "legacy"}},
        {QStringLiteral("chevron.right"), {"pan-end-symbolic", "ui"}},
        {QStringLiteral("chevron.up"), {"pan-up-symbolic", "ui"}},
        {QStringLiteral("clock"), {"appointment-soon-symbolic", "status"}},
        {QStringLiteral("curlybraces"), {"applications-engineering-symbolic", "categories"}},
        {QStringLiteral("desktopcomputer"), {"video-display-symbolic", "devices"}},
        {QStringLiteral("document.on.document"), {"edit-copy-symbolic", "actions"}},
        {QStringLiteral("ellipsis"), {"view-more-horizontal-symbolic", "actions"}},
        {QStringLiteral("envelope"), {"mail-unread-symbolic", "status"}},
        {QStringLiteral("exclamationmark.circle"), {"emblem-important-symbolic", "emblems"}},
        {QStringLiteral("eye"), {"view-reveal-symbolic", "actions"}},
        {QStringLiteral("eye.slash"), {"view-conceal-symbolic", "actions"}},
        {QStringLiteral("folder"), {"folder-symbolic", "places"}},
        {QStringLiteral("folder.badge.minus"), {"list-remove-symbolic", "actions"}},
        {QStringLiteral("gearshape"), {"emblem-system-symbolic", "emblems"}},
        {QStringLiteral("info.circle"), {"help-about-symbolic", "actions"}},
        {QStringLiteral("iphone"), {"phone-symbolic", "devices"}},
        {QStringLiteral("laptopcomputer.and.iphone"), {"video-joined-displays-symbolic", "devices"}},
        {QStringLiteral("link"), {"insert-link-symbolic", "actions"}},
        {QStringLiteral("lock"), {"changes-prevent-symbolic", "status"}},
        {QStringLiteral("person.crop.circle"), {"avatar-default-symbolic", "status"}},
        {QStringLiteral("personalhotspot.slash"), {"network-wireless-disabled-symbolic", "status"}},
        {QStringLiteral("phone"), {"phone-symbolic", "devices"}},
        {QStringLiteral("plus"), {"list-add-symbolic", "actions"}},
        {QStringLiteral("power"), {"system-shutdown-symbolic", "actions"}},
        {QStringLiteral("rectangle.portrait.and.arrow.right"), {"system-log-out-symbolic", "actions"}},
        {QStringLiteral("rectangle.split.2x1"), {"view-dual-symbolic", "actions"}},
        {QStringLiteral("slider.horizontal.3"), {"preferences-other-symbolic", "categories"}},
        {QStringLiteral("sparkles"), {"starred-symbolic", "status"}},
        {QStringLiteral("square.3.layers.3d"), {"view-app-grid-symbolic", "actions"}},
        {QStringLiteral("terminal"), {"utilities-terminal-symbolic", "legacy"}},
        {QStringLiteral("water.waves"), {"weather-windy-symbolic", "status"}},
        {QStringLiteral("xmark"), {"window-close-symbolic", "ui"}},
    };
    return icons;
}

// Draws a symbol that no icon theme has in the shape the views need, opaque, inside a square of
// `side` logical pixels; the caller tints it like a theme's symbolic icon.
using SymbolPainter = void (*)(QPainter &painter, qreal side);

// A round outline with a question mark inside (the themes' "dialog-question" is a diamond, which
// reads as a broken glyph).
void paintQuestionMarkCircle(QPainter &painter, qreal side)
{
    // The pen is centred on the path, so the inset of half a stroke plus a margin keeps the whole
    // ring inside the square: at side 24 the stroke is 1.92 and the inset 1.92.
    const qreal stroke = side * 0.08;
    QPen pen(Qt::black, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = stroke / 2 + side * 0.04;
    painter.drawEllipse(QRectF(inset, inset, side - 2 * inset, side - 2 * inset));

    const qreal centre = side / 2;
    const qreal radius = side * 0.13;
    // The hook's bow is a circle of radius 0.13 × side whose top sits at 0.28 × side; at side 24
    // it spans y 6.72 to 12.96.
    const QRectF bow(centre - radius, side * 0.28, 2 * radius, 2 * radius);
    QPainterPath hook;
    hook.arcMoveTo(bow, 160);
    // Qt angles run counter-clockwise from three o'clock, so starting at 160° and sweeping −220°
    // goes clockwise over the top and ends at the lower right, where the quad curve then bends
    // down to the centre at 0.60 × side.
    hook.arcTo(bow, 160, -220);
    hook.quadTo(QPointF(centre, bow.bottom() + side * 0.01), QPointF(centre, side * 0.60));
    pen.setWidthF(stroke * 1.05);
    painter.setPen(pen);
    painter.drawPath(hook);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const qreal dot = side * 0.055;
    // A filled dot below the hook's end, so the pen is dropped and the brush takes over.
    painter.drawEllipse(QPointF(centre, side * 0.72), dot, dot);
}

// An open laptop: the screen's outline over a flat base wider than it (the themes draw a laptop
// and a desktop computer as the same monitor).
void paintLaptop(QPainter &painter, qreal side)
{
    // The weight of the themes' symbolic icons: a 2-unit stroke on their 16-unit grid.
    const qreal stroke = side * 0.125;
    painter.setPen(QPen(Qt::black, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The outline is shrunk by half a stroke so its outer edge stays inside the square.
    const QRectF screen(side * 0.09, side * 0.09, side * 0.82, side * 0.6);
    const qreal radius = side * 0.1;
    painter.drawRoundedRect(screen.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), radius,
                            radius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const QRectF base(0, side * 0.78, side, side * 0.14);
    painter.drawRoundedRect(base, base.height() / 2, base.height() / 2);
}

// icon() consults this table before the registry, so a name listed in both would be drawn.
const QHash<QString, SymbolPainter> &drawnSymbols()
{
    static const QHash<QString, SymbolPainter> symbols{
        {QStringLiteral("laptopcomputer"), &paintLaptop},
        {QStringLiteral("questionmark.circle"), &paintQuestionMarkCircle},
    };
    return symbols;
}

// Paints a drawn symbol at whatever size it is asked for.
class DrawnIconEngine final : public QIconEngine {
public:
    explicit DrawnIconEngine(SymbolPainter paint) : m_paint(paint) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        // The square uses the shorter edge and is centred in the longer one: a 40 × 24 rect gives
        // side 24, shifted 8 to the right.
        const qreal side = std::min(rect.width(), rect.height());
        // save/restore keeps the pen, brush, hint and translation set by the painting function
        // from leaking into the caller's painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
        m_paint(*painter, side);
        painter->restore();
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // Starting fully transparent leaves everything outside the painted shape see-through,
        // which the tinting relies on; mode and state do not change the drawing.
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(), size), mode, state);
        painter.end();
        return QPixmap::fromImage(std::move(image));
    }
    QIconEngine *clone() const override { return new DrawnIconEngine(m_paint); }
    QString key() const override { return QStringLiteral("veltrano-drawn"); }

private:
    SymbolPainter m_paint;
};

// The fallback theme's scalable file, found under the XDG data directories.
QString fallbackFile(const ThemeIcon &icon)
{
    // locate() answers an empty string when no data directory holds the file, which icon() takes
    // as "not installed".
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                  QStringLiteral("icons/Adwaita/scalable/%1/%2.svg")
                                      .arg(QLatin1String(icon.context), QLatin1String(icon.name)));
}

} // namespace

QString Icons::themeName(const QString &symbol)
{
    const auto found = registry().constFind(symbol);
    // Drawn symbols are not in the registry, so they also get an empty name here.
    return found == registry().constEnd() ? QString() : QString::fromLatin1(found->name);
}

bool Icons::isDrawn(const QString &symbol)
{
    return drawnSymbols().contains(symbol);
}

QStringList Icons::symbols()
{
    // QHash order is unspecified, so the combined keys are sorted to give a stable list.
    QStringList result = registry().keys() + drawnSymbols().keys();
    result.sort();
    return result;
}

QIcon Icons::icon(const QString &symbol)
{
    // A drawn symbol needs no theme at all.
    if (const SymbolPainter paint = drawnSymbols().value(symbol))
        return QIcon(new DrawnIconEngine(paint));
    const auto found = registry().constFind(symbol);
    if (found == registry().constEnd()) {
        qCWarning(uiLog) << "no icon for the symbol" << symbol;
        return {};
    }
    const QString name = QString::fromLatin1(found->name);
    // The current theme, with its own fallbacks, wins over the Adwaita file.
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    const QString file = fallbackFile(*found);
    if (file.isEmpty()) {
        qCWarning(uiLog) << "the icon" << name << "is in no installed theme";
        return {};
    }
    return QIcon(file);
}

QIcon Icons::icon(const QString &symbol, const QColor &color)
{
    QIcon result;
    // Up to eight pixmaps: each of four sizes at ratios 1 and 2 (16 at ratio 2 is a 32-pixel
    // image). Null pixmaps are skipped, so an unknown symbol gives a null icon.
    for (const int size : {16, 24, 32, 48}) {
        for (const qreal ratio : {1.0, 2.0}) {
            const QPixmap image = pixmap(symbol, size, color, ratio);
            if (!image.isNull())
                result.addPixmap(image);
        }
    }
    return result;
}

QPixmap Icons::pixmap(const QString &symbol, qreal logicalSize, const QColor &color, qreal devicePixelRatio)
{
    // Device pixels are rounded up and kept at least 1: size 16.5 at ratio 1.5 gives ceil(24.75) =
    // 25.
    const int pixels = std::max(1, static_cast<int>(std::ceil(logicalSize * devicePixelRatio)));
    // The key holds the pixel size, not the ratio, so 16 at ratio 2 and 32 at ratio 1 share one
    // entry; the colour's rgba in hex includes alpha.
    const QString key =
        QStringLiteral("veltrano-icon:%1:%2:%3").arg(symbol).arg(pixels).arg(color.rgba(), 0, 16);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        // Because the ratio is not in the key, it is set on each answer.
        cached.setDevicePixelRatio(devicePixelRatio);
        return cached;
    }
    const QIcon source = icon(symbol);
    if (source.isNull())
        return {};
    // Asked at ratio 1 so the requested size is in device pixels; an engine may still answer
    // another size, which is scaled below, keeping the aspect ratio.
    QPixmap image = source.pixmap(QSize(pixels, pixels), 1.0);
    if (image.isNull())
        return {};
    if (image.size() != QSize(pixels, pixels))
        image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // At ratio 1 the painter's coordinates and image.rect() cover exactly the image's pixels.
    image.setDevicePixelRatio(1.0);
    {
        // Symbolic icons carry their shape in the alpha channel: keep it, take the colour.
        QPainter painter(&image);
        // SourceIn takes the fill colour wherever the icon has alpha and scales by that alpha, so
        // the shape survives and its colours are replaced.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    // Cached at ratio 1; the caller's ratio is applied only to the answer.
    QPixmapCache::insert(key, image);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace veltrano::ui
