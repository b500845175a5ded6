/*
 * Draws a fixed-size red disc of kDiameter that takes neither mouse events nor focus, so it can
 * lie over other controls.
 */
#include "app/updates/views/MacUpdateDot.h"

#include <QPainter>

namespace veltrano {

MacUpdateDot::MacUpdateDot(QWidget *parent) : QWidget(parent)
{
    setFixedSize(kDiameter, kDiameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void MacUpdateDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    // With no pen, the filled disc covers the whole widget.
    painter.drawEllipse(QRectF(0, 0, kDiameter, kDiameter));
}

} // namespace veltrano
