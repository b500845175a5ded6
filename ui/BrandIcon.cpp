#include "ui/BrandIcon.h"

#include <QGuiApplication>

namespace veltrano::ui {

namespace {

constexpr int kMenuBarPoints = 18;
constexpr int kSamplesPerPixel = 4;

} // namespace

std::optional<QImage> BrandIcon::load(const Bundle &bundle)
{
    const auto path = bundle.resourcePath(QStringLiteral("VeltranoBrand"), QStringLiteral("png"));
    if (!path)
        return std::nullopt;
    QImage image(*path);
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
    const qreal ratio =
        qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? qGuiApp->devicePixelRatio() : 1.0;
    return menuBarImage(artwork(), ratio);
}

} // namespace veltrano::ui
