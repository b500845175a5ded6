#include "ui/PanelBorder.h"

#include "ui/Colors.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace veltrano::ui {

PanelBorder *PanelBorder::attach(QWidget *panel)
{
    return new PanelBorder(panel);
}

PanelBorder::PanelBorder(QWidget *panel) : QWidget(panel)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(panel->rect());
    panel->installEventFilter(this);
    raise();
    // A child added to a panel already on screen stays hidden unless shown.
    show();
}

bool PanelBorder::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        switch (event->type()) {
        case QEvent::Resize: setGeometry(parentWidget()->rect()); break;
        // A child added later would cover the frame.
        case QEvent::ChildAdded: raise(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PanelBorder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Stroked inside the edge: the path runs half a line width in from the bounds.
    const qreal inset = kLineWidth / 2;
    const QRectF frame = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(frame, kCornerRadius - inset, kCornerRadius - inset);
    painter.setPen(QPen(systemColor(SystemColor::separator, this), kLineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

} // namespace veltrano::ui
