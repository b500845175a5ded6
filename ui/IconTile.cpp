#include "ui/IconTile.h"

#include "ui/Colors.h"
#include "ui/Icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace veltrano::ui {

IconTile::IconTile(const QString &symbol, const QColor &color, qreal size, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_color(color), m_size(size)
{
    const int edge = static_cast<int>(std::ceil(size));
    setFixedSize(edge, edge);
    // Decoration: no name, no focus, no clicks; the row beside it carries the text.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void IconTile::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void IconTile::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QSize IconTile::sizeHint() const
{
    const int edge = static_cast<int>(std::ceil(m_size));
    return {edge, edge};
}

void IconTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0, 0, m_size, m_size);
    QPainterPath shape;
    shape.addRoundedRect(tile, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, withOpacity(m_color, kBackgroundOpacity));

    const qreal edge = symbolSize();
    const QPixmap image = Icons::pixmap(m_symbol, edge, m_color, devicePixelRatioF());
    if (image.isNull())
        return;
    const QRectF target(tile.center().x() - edge / 2, tile.center().y() - edge / 2, edge, edge);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, image, QRectF(image.rect()));
}

} // namespace veltrano::ui
