#include "ui/FocusRing.h"

#include "ui/Colors.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace veltrano::ui {

namespace {

// The ring itself: a widget above the control's own widgets in the ring's host, as the ring lies
// outside the control's frame.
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
        QPen pen(focusRingColor(m_control));
        pen.setWidthF(kFocusRingWidth);
        painter.setPen(pen);
        const qreal half = kFocusRingWidth / 2.0;
        const QRectF ring = QRectF(rect()).adjusted(half, half, -half, -half);
        const qreal radius = m_radius + half;
        painter.drawRoundedRect(ring, radius, radius);
    }

private:
    const QWidget *m_control;
    int m_radius;
};

// Lives as the control's child: follows its focus, geometry, visibility and parent, and while the
// ring shows, the geometry of every widget around the control.
class RingKeeper final : public QObject {
public:
    RingKeeper(QWidget *control, int radius) : QObject(control), m_control(control), m_radius(radius)
    {
        setObjectName(QStringLiteral("veltrano-focus-ring"));
        control->installEventFilter(this);
    }

    ~RingKeeper() override
    {
        unwatchAncestors();
        delete m_face;
    }

    static RingKeeper *of(const QWidget *control)
    {
        return control->findChild<RingKeeper *>(QStringLiteral("veltrano-focus-ring"),
                                                Qt::FindDirectChildrenOnly);
    }

    bool shown() const { return m_face && m_face->isVisible(); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_control)
            return controlEvent(event);
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ParentChange: update(); break;
        default: break;
        }
        return false;
    }

private:
    bool controlEvent(QEvent *event)
    {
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
        case QEvent::ParentChange: update(); break;
        case QEvent::PaletteChange:
            if (m_face)
                m_face->update();
            break;
        default: break;
        }
        return false;
    }

    // The nearest enclosing widget that holds the whole ring, or that already cuts the control
    // itself (the ring is then cut with it), or else the window.
    QWidget *host() const
    {
        for (QWidget *ancestor = m_control->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            const QRect control(m_control->mapTo(ancestor, QPoint(0, 0)), m_control->size());
            const QRect ring =
                control.adjusted(-kFocusRingWidth, -kFocusRingWidth, kFocusRingWidth, kFocusRingWidth);
            if (ancestor->rect().contains(ring) || !ancestor->rect().contains(control) ||
                ancestor->isWindow())
                return ancestor;
        }
        return nullptr;
    }

    void update()
    {
        const bool wanted =
            m_control->hasFocus() && m_byKeyboard && m_control->isVisible() && m_control->isEnabled();
        QWidget *host = wanted ? this->host() : nullptr;
        if (!host) {
            if (m_face)
                m_face->hide();
            unwatchAncestors();
            return;
        }
        watchAncestors();
        if (!m_face)
            m_face = new RingFace(m_control, m_radius, host);
        else if (m_face->parentWidget() != host)
            m_face->setParent(host);
        const QRect control(m_control->mapTo(host, QPoint(0, 0)), m_control->size());
        m_face->setGeometry(
            control.adjusted(-kFocusRingWidth, -kFocusRingWidth, kFocusRingWidth, kFocusRingWidth));
        m_face->raise();
        m_face->show();
        m_face->update();
    }

    // Any widget around the control that moves or resizes may move the ring or change its host.
    void watchAncestors()
    {
        QList<QPointer<QWidget>> chain;
        for (QWidget *ancestor = m_control->parentWidget(); ancestor; ancestor = ancestor->parentWidget())
            chain.append(ancestor);
        if (chain == m_watched)
            return;
        unwatchAncestors();
        for (QWidget *ancestor : std::as_const(chain))
            ancestor->installEventFilter(this);
        m_watched = chain;
    }

    void unwatchAncestors()
    {
        for (const QPointer<QWidget> &ancestor : std::as_const(m_watched)) {
            if (ancestor)
                ancestor->removeEventFilter(this);
        }
        m_watched.clear();
    }

    QWidget *m_control;
    int m_radius;
    bool m_byKeyboard = false;
    QPointer<RingFace> m_face;
    QList<QPointer<QWidget>> m_watched;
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

QColor focusRingColor(const QWidget *control)
{
    return systemColor(SystemColor::blue, control);
}

} // namespace veltrano::ui
