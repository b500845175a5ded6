#include "ui/UnreadDot.h"

#include <QPainter>

namespace veltrano::ui {

UnreadDot::UnreadDot(QWidget *parent) : QWidget(parent)
{
    setFixedSize(kDiameter, kDiameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void UnreadDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    painter.drawEllipse(QRectF(0, 0, kDiameter, kDiameter));
}

} // namespace veltrano::ui
