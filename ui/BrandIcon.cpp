#include "ui/BrandIcon.h"

#include <QGuiApplication>
#include <QImageReader>

#include <future>

namespace veltrano::ui {

namespace {

constexpr int kMenuBarPoints = 18;
constexpr int kSamplesPerPixel = 4;

// The status bar's copy that prepareMenuBarImage() began, and the pixel ratio it is made for.
struct PreparedMenuBarImage {
    qreal devicePixelRatio = 1.0;
    std::future<std::optional<QImage>> image;
};

PreparedMenuBarImage &preparedMenuBarImage()
{
    static PreparedMenuBarImage prepared;
    return prepared;
}

qreal applicationPixelRatio()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? qGuiApp->devicePixelRatio() : 1.0;
}

} // namespace

std::optional<QImage> BrandIcon::load(const Bundle &bundle)
{
    const auto path = bundle.resourcePath(QStringLiteral("VeltranoBrand"), QStringLiteral("png"));
    if (!path)
        return std::nullopt;
    // As PNG first: a reader left to guess would load every image plug-in (the SVG one with its
    // library) to ask it about the file.
    QImageReader reader(*path, QByteArrayLiteral("png"));
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull())
        image = QImage(*path);
    if (image.isNull())
        return std::nullopt;
    return image;
}

const std::optional<QImage> &BrandIcon::artwork()
{
    static const std::optional<QImage> loaded = load(Bundle::main());
    return loaded;
}

std::optional<QImage> BrandIcon::menuBarImage(const std::optional<QImage> &artwork, qreal devicePixelRatio)
{
    if (!artwork)
        return std::nullopt;
    const int pixels = qRound(kMenuBarPoints * devicePixelRatio);
    // A smooth scale reads every pixel of the large artwork; picking four by four samples per
    // target pixel first and smoothing those looks the same at this size for a fraction of the time.
    const int sampled = pixels * kSamplesPerPixel;
    const QImage source =
        artwork->width() > sampled && artwork->height() > sampled
            ? artwork->scaled(sampled, sampled, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            : *artwork;
    QImage copy = source.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    copy.setDevicePixelRatio(devicePixelRatio);
    return copy;
}

std::optional<QImage> BrandIcon::menuBarImage()
{
    const qreal ratio = applicationPixelRatio();
    PreparedMenuBarImage &prepared = preparedMenuBarImage();
    if (prepared.image.valid()) {
        std::future<std::optional<QImage>> image = std::move(prepared.image);
        if (prepared.devicePixelRatio == ratio)
            return image.get();
    }
    return menuBarImage(load(Bundle::main()), ratio);
}

void BrandIcon::prepareMenuBarImage(qreal devicePixelRatio)
{
    PreparedMenuBarImage &prepared = preparedMenuBarImage();
    prepared.devicePixelRatio = devicePixelRatio;
    prepared.image = std::async(std::launch::async, [devicePixelRatio] {
        return menuBarImage(load(Bundle::main()), devicePixelRatio);
    });
}

} // namespace veltrano::ui
