// Build tool: renders an SVG of the bundle's artwork to a PNG of the given pixel size.
//
//     veltrano_render_svg <input.svg> <output.png> <width> <height>
//
// Runs without a display (offscreen platform); exits 1 with a message on any failure.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>

namespace {

int fail(const char *message)
{
    std::fprintf(stderr, "veltrano_render_svg: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5)
        return fail("usage: veltrano_render_svg <input.svg> <output.png> <width> <height>");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    bool widthOk = false;
    bool heightOk = false;
    const int width = QByteArray(argv[3]).toInt(&widthOk);
    const int height = QByteArray(argv[4]).toInt(&heightOk);
    if (!widthOk || !heightOk || width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return fail("the size must be two whole numbers from 1 to 8192");

    QSvgRenderer renderer(input);
    if (!renderer.isValid())
        return fail("the input is no readable SVG");
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, width, height));
    }
    // Written whole or not at all, so an interrupted build never leaves half an image behind.
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
        return fail("the PNG could not be written");
    return 0;
}
