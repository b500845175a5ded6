#include "ui/Icons.h"

#include "platform/Logging.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QStandardPaths>

#include <cmath>

namespace veltrano::ui {

VELTRANO_LOGGING_CATEGORY(uiLog, "veltrano.ui")

namespace {

struct ThemeIcon {
    const char *name;
    // The folder of the fallback theme that holds it, so it is found without a theme index.
    const char *context;
};

const QHash<QString, ThemeIcon> &registry()
{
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
        {QStringLiteral("laptopcomputer"), {"computer-symbolic", "devices"}},
        {QStringLiteral("laptopcomputer.and.iphone"), {"video-joined-displays-symbolic", "devices"}},
        {QStringLiteral("lock"), {"changes-prevent-symbolic", "status"}},
        {QStringLiteral("person.crop.circle"), {"avatar-default-symbolic", "status"}},
        {QStringLiteral("personalhotspot.slash"), {"network-wireless-disabled-symbolic", "status"}},
        {QStringLiteral("phone"), {"phone-symbolic", "devices"}},
        {QStringLiteral("plus"), {"list-add-symbolic", "actions"}},
        {QStringLiteral("power"), {"system-shutdown-symbolic", "actions"}},
        {QStringLiteral("questionmark.circle"), {"dialog-question-symbolic", "status"}},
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

// The fallback theme's scalable file, found under the XDG data directories.
QString fallbackFile(const ThemeIcon &icon)
{
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                  QStringLiteral("icons/Adwaita/scalable/%1/%2.svg")
                                      .arg(QLatin1String(icon.context), QLatin1String(icon.name)));
}

} // namespace

QString Icons::themeName(const QString &symbol)
{
    const auto found = registry().constFind(symbol);
    return found == registry().constEnd() ? QString() : QString::fromLatin1(found->name);
}

QStringList Icons::symbols()
{
    QStringList result = registry().keys();
    result.sort();
    return result;
}

QIcon Icons::icon(const QString &symbol)
{
    const auto found = registry().constFind(symbol);
    if (found == registry().constEnd()) {
        qCWarning(uiLog) << "no icon for the symbol" << symbol;
        return {};
    }
    const QString name = QString::fromLatin1(found->name);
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
    const int pixels = std::max(1, static_cast<int>(std::ceil(logicalSize * devicePixelRatio)));
    const QString key =
        QStringLiteral("veltrano-icon:%1:%2:%3").arg(symbol).arg(pixels).arg(color.rgba(), 0, 16);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        cached.setDevicePixelRatio(devicePixelRatio);
        return cached;
    }
    const QIcon source = icon(symbol);
    if (source.isNull())
        return {};
    QPixmap image = source.pixmap(QSize(pixels, pixels), 1.0);
    if (image.isNull())
        return {};
    if (image.size() != QSize(pixels, pixels))
        image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(1.0);
    {
        // Symbolic icons carry their shape in the alpha channel: keep it, take the colour.
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    QPixmapCache::insert(key, image);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace veltrano::ui
