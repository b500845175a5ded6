#include "app/window/views/BrandMark.h"

#include <QPainter>

namespace veltrano {

BrandMark::BrandMark(QImage artwork, int size, QWidget *parent)
    : QWidget(parent), m_artwork(std::move(artwork))
{
    setObjectName(QStringLiteral("brandMark"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

BrandMark *BrandMark::create(const std::optional<QImage> &artwork, int size)
{
    if (!artwork || artwork->isNull())
        return nullptr;
    return new BrandMark(*artwork, size);
}

void BrandMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), m_artwork);
}

} // namespace veltrano
