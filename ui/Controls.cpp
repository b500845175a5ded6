#include "ui/Controls.h"

#include "ui/Accessibility.h"
#include "ui/Colors.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/KeyActivation.h"
#include "ui/Tint.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QWidgetAction>

namespace veltrano::ui {

SymbolButton::SymbolButton(const QString &symbol, QSize frame, int symbolSize, QWidget *parent)
    : QToolButton(parent), m_symbol(symbol), m_symbolSize(symbolSize)
{
    setFixedSize(frame);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // No style sheet: it would cut the button off from its parent's palette (and appearance).
    addFocusRing(this, 4);
    activateOnReturn(this);
    updateIcon();
}

void SymbolButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    updateIcon();
}

void SymbolButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        updateIcon();
    QToolButton::changeEvent(event);
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The ring around the frame shows the focus; the style's own frame would be a second, fainter
    // square inside it.
    option.state &= ~QStyle::State_HasFocus;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

void SymbolButton::updateIcon()
{
    const QColor color = isEnabled() ? systemColor(SystemColor::secondaryLabel, this)
                                     : systemColor(SystemColor::tertiaryLabel, this);
    setIcon(Icons::icon(m_symbol, color));
    setIconSize(QSize(m_symbolSize, m_symbolSize));
}

MenuButton::MenuButton(const QString &symbol, QSize frame, QWidget *parent)
    : SymbolButton(symbol, frame, 16, parent), m_menu(new QMenu(this))
{
    // The menu is popped up by hand rather than attached, so no indicator is drawn; a style sheet
    // would hide it too but would cut the button off from its parent's palette (and appearance).
    connect(this, &QToolButton::clicked, this, [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
    connect(m_menu, &QMenu::aboutToShow, this, &MenuButton::rebuildMenu);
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
        setMessageText(this, text);
    }
}

void SymbolLabel::setColor(SystemColor color)
{
    m_color = color;
    tintText(m_text, color);
    updateSymbol();
}

void SymbolLabel::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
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

} // namespace veltrano::ui
