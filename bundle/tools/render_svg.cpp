// Renders an SVG file into a square PNG at build time: render_svg <input.svg> <output.png> <pixels>.
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Renders the SVG named by the first argument onto a transparent square of the given pixel count,
// scaled to fill it, and saves it as a PNG at the second argument. A wrong argument count or a
// size that is not a positive whole number exits 2. An unreadable SVG or a failed write exits 1.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    bool sizeValid = false;
    const int pixels = arguments.value(3).toInt(&sizeValid);
    if (arguments.size() != 4 || !sizeValid || pixels <= 0) {
        std::fputs("usage: render_svg <input.svg> <output.png> <pixels>\n", stderr);
        return 2;
    }
    QSvgRenderer renderer(arguments[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render_svg: cannot read %s\n", qPrintable(arguments[1]));
        return 1;
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    if (!image.convertToFormat(QImage::Format_ARGB32).save(arguments[2], "PNG")) {
        std::fprintf(stderr, "render_svg: cannot write %s\n", qPrintable(arguments[2]));
        return 1;
    }
    return 0;
}
