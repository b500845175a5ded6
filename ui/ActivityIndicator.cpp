#include "ui/ActivityIndicator.h"

#include "ui/Colors.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>

namespace veltrano::ui {

namespace {

constexpr int kStrokes = 8;
constexpr int kFrameMilliseconds = 100;

} // namespace

ActivityIndicator::ActivityIndicator(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
}

QSize ActivityIndicator::sizeHint() const
{
    return {m_size, m_size};
}

void ActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = m_size / 2.0;
    const QColor base = systemColor(SystemColor::label, this);
    QPen pen(base, std::max(1.5, m_size / 9.0), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kStrokes; ++i) {
        // The newest stroke is the darkest; the others fade behind it.
        const int age = (m_step - i + kStrokes) % kStrokes;
        pen.setColor(withOpacity(base, 1.0 - age * 0.1));
        painter.setPen(pen);
        const qreal angle = i * 2 * M_PI / kStrokes;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(direction * outer * 0.45, direction * (outer - pen.widthF() / 2));
    }
}

void ActivityIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start(kFrameMilliseconds, this);
}

void ActivityIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void ActivityIndicator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId())
        return QWidget::timerEvent(event);
    m_step = (m_step + 1) % kStrokes;
    update();
}

} // namespace veltrano::ui
