#include "ui/Controls.h"

#include "ui/Colors.h"
#include "ui/Icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QWidgetAction>

namespace veltrano::ui {

void setProminent(QPushButton *button, bool prominent)
{
    if (!prominent) {
        button->setStyleSheet(QString());
        return;
    }
    const Appearance appearance = appearanceOf(button);
    const QColor accent = systemColor(SystemColor::blue, appearance);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: "
                       "5px; padding: 4px 12px; }"
                       "QPushButton:pressed { background: %2; }"
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(accent.name(), accent.darker(120).name(), withOpacity(accent, 0.4).name(QColor::HexArgb),
                 QColor(255, 255, 255, 200).name(QColor::HexArgb)));
}

MenuButton::MenuButton(const QString &symbol, QSize frame, QWidget *parent)
    : QToolButton(parent), m_symbol(symbol), m_menu(new QMenu(this))
{
    setFixedSize(frame);
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; } "
                                 "QToolButton::menu-indicator { image: none; width: 0; }"));
    setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &MenuButton::rebuildMenu);
    updateIcon();
}

void MenuButton::setMenuBuilder(std::function<void(QMenu *)> build)
{
    m_build = std::move(build);
}

void MenuButton::rebuildMenu()
{
    m_menu->clear();
    if (m_build)
        m_build(m_menu);
}

void MenuButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        updateIcon();
    QToolButton::changeEvent(event);
}

void MenuButton::updateIcon()
{
    const QColor color = isEnabled() ? systemColor(SystemColor::secondaryLabel, this)
                                     : systemColor(SystemColor::tertiaryLabel, this);
    setIcon(Icons::icon(m_symbol, color));
    setIconSize(QSize(16, 16));
}

namespace {

// The item's row: red text on the menu's highlight when hovered or focused.
class DestructiveItem : public QWidget {
public:
    DestructiveItem(QWidgetAction *action, QWidget *parent) : QWidget(parent), m_action(action)
    {
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        setEnabled(action->isEnabled());
        setAccessibleName(action->text());
        connect(action, &QAction::changed, this, [this] {
            setEnabled(m_action->isEnabled());
            setAccessibleName(m_action->text());
            update();
        });
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(m_action->text()) + 2 * kPadding, metrics.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const bool active = isEnabled() && (underMouse() || hasFocus());
        if (active)
            painter.fillRect(rect(), palette().color(QPalette::Highlight));
        QColor text =
            active ? palette().color(QPalette::HighlightedText) : systemColor(SystemColor::red, this);
        if (!isEnabled())
            text = withOpacity(systemColor(SystemColor::red, this), 0.4);
        painter.setPen(text);
        painter.drawText(rect().adjusted(kPadding, 0, -kPadding, 0), Qt::AlignVCenter | Qt::AlignLeading,
                         m_action->text());
    }

    void mouseReleaseEvent(QMouseEvent *) override
    {
        if (isEnabled() && rect().contains(mapFromGlobal(QCursor::pos())))
            activate();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
            event->key() == Qt::Key_Space) {
            activate();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    static constexpr int kPadding = 20;

    void activate()
    {
        if (!isEnabled())
            return;
        // Close the whole menu chain first, as an ordinary item does, then act.
        for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
            if (auto *menu = qobject_cast<QMenu *>(widget))
                menu->hide();
        }
        m_action->trigger();
    }

    QWidgetAction *m_action;
};

class DestructiveAction : public QWidgetAction {
public:
    using QWidgetAction::QWidgetAction;

protected:
    QWidget *createWidget(QWidget *parent) override { return new DestructiveItem(this, parent); }
};

} // namespace

QWidgetAction *addDestructiveAction(QMenu *menu, const QString &text)
{
    auto *action = new DestructiveAction(menu);
    action->setText(text);
    menu->addAction(action);
    return action;
}

SymbolLabel::SymbolLabel(const QString &symbol, SystemColor color, const QFont &font, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_color(color), m_icon(new QLabel), m_text(new QLabel)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(font);
    m_icon->setFont(font);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    setColor(color);
}

QString SymbolLabel::text() const
{
    return m_text->text();
}

void SymbolLabel::setText(const QString &text)
{
    if (m_text->text() != text) {
        m_text->setText(text);
        setAccessibleName(text);
    }
}

void SymbolLabel::setColor(SystemColor color)
{
    m_color = color;
    bindTextColor(m_text, color);
    updateSymbol();
}

void SymbolLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        updateSymbol();
    QWidget::changeEvent(event);
}

void SymbolLabel::updateSymbol()
{
    // The symbol sits on the first line, at the text's size.
    const int size = QFontMetrics(m_text->font()).height();
    m_icon->setFixedSize(size, size);
    m_icon->setPixmap(Icons::pixmap(m_symbol, size * 0.9, systemColor(m_color, this), devicePixelRatioF()));
    m_icon->setAlignment(Qt::AlignCenter);
}

Divider::Divider(int leadingInset, QWidget *parent) : QWidget(parent), m_inset(leadingInset)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect line = layoutDirection() == Qt::RightToLeft ? rect().adjusted(0, 0, -m_inset, 0)
                                                            : rect().adjusted(m_inset, 0, 0, 0);
    painter.fillRect(line, systemColor(SystemColor::separator, this));
}

ActivityIndicator::ActivityIndicator(int diameter, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_timer(new QTimer(this))
{
    setFixedSize(diameter, diameter);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

bool ActivityIndicator::isAnimating() const
{
    return m_timer->isActive();
}

QSize ActivityIndicator::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void ActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = m_diameter / 2.0;
    const QColor base = systemColor(SystemColor::secondaryLabel, this);
    for (int spoke = 0; spoke < 12; ++spoke) {
        const int age = (m_step - spoke + 12) % 12;
        painter.setPen(QPen(withOpacity(base, 1.0 - age / 14.0), radius / 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.rotate(30);
    }
}

void ActivityIndicator::showEvent(QShowEvent *event)
{
    m_timer->start();
    QWidget::showEvent(event);
}

void ActivityIndicator::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

} // namespace veltrano::ui
