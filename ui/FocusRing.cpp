#include "ui/FocusRing.h"

#include "ui/Colors.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace veltrano::ui {

namespace {

constexpr double kMinimumContrast = 3.0;
constexpr int kColourSteps = 20;

// The ring itself: a widget above the control's own widgets in the ring's host, as the ring lies
// outside the control's frame.
class RingView final : public QWidget {
public:
    RingView(const QWidget *control, int radius, QWidget *parent)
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
    RingKeeper(QWidget *control, int radius, FocusRingFace face)
        : QObject(control), m_control(control), m_radius(radius), m_face(std::move(face))
    {
        setObjectName(QStringLiteral("veltrano-focus-ring"));
        control->installEventFilter(this);
    }

    ~RingKeeper() override
    {
        unwatchAncestors();
        delete m_ring;
    }

    static RingKeeper *of(const QWidget *control)
    {
        return control->findChild<RingKeeper *>(QStringLiteral("veltrano-focus-ring"),
                                                Qt::FindDirectChildrenOnly);
    }

    bool shown() const { return m_ring && m_ring->isVisible(); }

    void setFace(FocusRingFace face) { m_face = std::move(face); }
    QColor face() const { return m_face ? m_face() : QColor(); }

    void repaint()
    {
        if (m_ring)
            m_ring->update();
    }

    void showFromTheStart()
    {
        m_byKeyboard = true;
        update();
    }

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
            if (m_ring)
                m_ring->update();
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
            if (m_ring)
                m_ring->hide();
            unwatchAncestors();
            return;
        }
        watchAncestors();
        if (!m_ring)
            m_ring = new RingView(m_control, m_radius, host);
        else if (m_ring->parentWidget() != host)
            m_ring->setParent(host);
        const QRect control(m_control->mapTo(host, QPoint(0, 0)), m_control->size());
        m_ring->setGeometry(
            control.adjusted(-kFocusRingWidth, -kFocusRingWidth, kFocusRingWidth, kFocusRingWidth));
        m_ring->raise();
        m_ring->show();
        m_ring->update();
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
    FocusRingFace m_face;
    bool m_byKeyboard = false;
    QPointer<RingView> m_ring;
    QList<QPointer<QWidget>> m_watched;
};

} // namespace

void addFocusRing(QWidget *control, int radius, FocusRingFace face)
{
    if (RingKeeper *keeper = RingKeeper::of(control))
        keeper->setFace(std::move(face));
    else
        new RingKeeper(control, radius, std::move(face));
}

void updateFocusRing(QWidget *control)
{
    if (RingKeeper *keeper = RingKeeper::of(control))
        keeper->repaint();
}

void showFocusRingFromTheStart(QWidget *control)
{
    if (RingKeeper *keeper = RingKeeper::of(control))
        keeper->showFromTheStart();
}

bool focusRingShown(const QWidget *control)
{
    const RingKeeper *keeper = RingKeeper::of(control);
    return keeper && keeper->shown();
}

QColor focusRingColor(const QWidget *control)
{
    // The ring lies around the control: its appearance is that of what holds the control (a
    // control with a style sheet keeps a palette of its own).
    const QWidget *around = control->parentWidget() ? control->parentWidget() : control;
    const Appearance appearance = appearanceOf(around);
    const QColor accent = systemColor(SystemColor::blue, appearance);
    const RingKeeper *keeper = RingKeeper::of(control);
    const QColor face = keeper ? keeper->face() : QColor();
    if (!face.isValid())
        return accent;
    // Away from the backgrounds, which the accent already clears: darker on light ones, paler on
    // dark ones, until the face is cleared too.
    const QColor away = appearance == Appearance::dark ? QColor(Qt::white) : QColor(Qt::black);
    for (int step = 0; step < kColourSteps; ++step) {
        const QColor candidate = opaqueOver(withOpacity(away, qreal(step) / kColourSteps), accent);
        if (contrastRatio(candidate, face) >= kMinimumContrast)
            return candidate;
    }
    return away;
}

} // namespace veltrano::ui
