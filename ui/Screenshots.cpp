/*
 * Writes widget screenshots for review: screenshotDirectory picks an output folder from an
 * environment variable or the CMake build tree above the executable, and saveScreenshots renders
 * the widget under each appearance's palette and each pixel ratio into PNG files, then restores
 * the palette.
 */
#include "ui/Screenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QWidget>

#include <cmath>

namespace veltrano::ui {

QString screenshotDirectory()
{
    const QString configured = qEnvironmentVariable("VELTRANO_SCREENSHOT_DIR");
    if (!configured.isEmpty())
        return configured;
    // Test and tool executables live in <build>/tests/bin or <build>/<folder>.
    QDir build(QCoreApplication::applicationDirPath());
    // cdUp fails at the file-system root, ending the search; without a CMakeCache.txt anywhere
    // above, the executable's own folder is used.
    while (!build.exists(QStringLiteral("CMakeCache.txt")) && build.cdUp()) {
    }
    if (!build.exists(QStringLiteral("CMakeCache.txt")))
        build = QDir(QCoreApplication::applicationDirPath());
    return build.filePath(QStringLiteral("screenshots"));
}

QStringList saveScreenshots(QWidget *widget, const QString &name, const QString &directory,
                            const QList<Appearance> &appearances, const QList<qreal> &ratios)
{
    QStringList written;
    if (!QDir().mkpath(directory))
        return written;
    const QPalette original = widget->palette();
    // WA_SetPalette tells whether the palette was set on the widget itself; if not, it is reset to
    // QPalette() afterwards so it goes back to following its parent.
    const bool hadOwnPalette = widget->testAttribute(Qt::WA_SetPalette);
    for (const Appearance appearance : appearances) {
        widget->setPalette(standardPalette(appearance));
        // Lets the layout settle after the palette change before the widget is rendered.
        if (widget->layout())
            widget->layout()->activate();
        for (const qreal ratio : ratios) {
            // Pixel size rounds up: a 101 × 50 widget at ratio 2 gives 202 × 100.
            const QSize pixels(static_cast<int>(std::ceil(widget->width() * ratio)),
                               static_cast<int>(std::ceil(widget->height() * ratio)));
            QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            // Filled with the palette's window colour so transparent parts show that colour.
            image.fill(widget->palette().color(QPalette::Window));
            widget->render(&image);
            const QString file = QDir(directory).filePath(QStringLiteral("%1-%2@%3x.png")
                                                              .arg(name, appearance == Appearance::dark
                                                                             ? QStringLiteral("dark")
                                                                             : QStringLiteral("light"))
                                                              .arg(ratio));
            // Files that fail to save are left out of the answer.
            if (image.save(file))
                written.append(file);
        }
    }
    if (hadOwnPalette)
        widget->setPalette(original);
    else
        widget->setPalette(QPalette());
    return written;
}

} // namespace veltrano::ui
