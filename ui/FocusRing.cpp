#include "ui/FocusRing.h"

#include "ui/Colors.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace veltrano::ui {

namespace {

constexpr int kRingWidth = 2;
constexpr qreal kRingOpacity = 0.6;

// The ring itself: a sibling above the control, as the ring lies outside the control's own frame.
class RingFace final : public QWidget {
public:
    RingFace(const QWidget *control, int radius, QWidget *parent)
        : QWidget(parent), m_control(control), m_radius(radius)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(withOpacity(systemColor(SystemColor::blue, m_control), kRingOpacity));
        pen.setWidthF(kRingWidth);
        painter.setPen(pen);
        const qreal half = kRingWidth / 2.0;
        const QRectF ring = QRectF(rect()).adjusted(half, half, -half, -half);
        const qreal radius = m_radius + half;
        painter.drawRoundedRect(ring, radius, radius);
    }

private:
    const QWidget *m_control;
    int m_radius;
};

// Lives as the control's child: follows its focus, geometry, visibility and parent.
class RingKeeper final : public QObject {
public:
    RingKeeper(QWidget *control, int radius) : QObject(control), m_control(control), m_radius(radius)
    {
        setObjectName(QStringLiteral("veltrano-focus-ring"));
        control->installEventFilter(this);
    }

    ~RingKeeper() override { delete m_face; }

    static RingKeeper *of(const QWidget *control)
    {
        return control->findChild<RingKeeper *>(QStringLiteral("veltrano-focus-ring"),
                                                Qt::FindDirectChildrenOnly);
    }

    bool shown() const { return m_face && m_face->isVisible(); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_control)
            return false;
        switch (event->type()) {
        case QEvent::FocusIn: {
            // A window or a popup handing the focus back keeps how it was given before; a window
            // that only opened (its first control takes the focus) shows no ring.
            switch (static_cast<QFocusEvent *>(event)->reason()) {
            case Qt::ActiveWindowFocusReason:
            case Qt::PopupFocusReason:
            case Qt::MenuBarFocusReason: break;
            case Qt::MouseFocusReason: m_byKeyboard = false; break;
            default: m_byKeyboard = true; break;
            }
            update();
            break;
        }
        case QEvent::FocusOut:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::EnabledChange:
        case QEvent::ZOrderChange:
        case QEvent::PaletteChange: update(); break;
        case QEvent::ParentChange:
            delete m_face;
            update();
            break;
        default: break;
        }
        return false;
    }

private:
    void update()
    {
        const bool wanted =
            m_control->hasFocus() && m_byKeyboard && m_control->isVisible() && m_control->isEnabled();
        QWidget *parent = m_control->parentWidget();
        if (!wanted || !parent) {
            if (m_face)
                m_face->hide();
            return;
        }
        if (!m_face)
            m_face = new RingFace(m_control, m_radius, parent);
        // A control against an edge of its parent has its ring drawn inside that edge, where the
        // parent does not cut it off.
        const QRect around = m_control->geometry().adjusted(-kRingWidth, -kRingWidth, kRingWidth, kRingWidth);
        m_face->setGeometry(around & parent->rect());
        m_face->raise();
        m_face->show();
        m_face->update();
    }

    QWidget *m_control;
    int m_radius;
    bool m_byKeyboard = false;
    QPointer<RingFace> m_face;
};

} // namespace

void addFocusRing(QWidget *control, int radius)
{
    if (!RingKeeper::of(control))
        new RingKeeper(control, radius);
}

bool focusRingShown(const QWidget *control)
{
    const RingKeeper *keeper = RingKeeper::of(control);
    return keeper && keeper->shown();
}

} // namespace veltrano::ui
