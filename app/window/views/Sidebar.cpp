#include "app/window/views/Sidebar.h"

#include "app/window/views/BrandMark.h"
#include "ui/Colors.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/TextStyle.h"
#include "ui/UnreadDot.h"
#include "ui/WidgetUpdates.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

namespace veltrano {

namespace {

constexpr int kRowPadding = 11;
constexpr int kIconFrame = 20;
constexpr int kIconSize = 16;
constexpr int kLabelSpacing = 9;
constexpr int kFillRadius = 7;
constexpr qreal kFillOpacity = 0.17;

const QString kUnreadValue = QStringLiteral("有新版本");

// A row is a button that opens its page (never a check box, whose "toggle" would do nothing),
// selected while its page is shown.
class SidebarRowAccessible final : public QAccessibleWidget {
public:
    explicit SidebarRowAccessible(SidebarRow *row) : QAccessibleWidget(row, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return row()->accessibleValue();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = row()->isSelected();
        state.pressed = row()->isDown();
        return state;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction())
            row()->click();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    SidebarRow *row() const { return static_cast<SidebarRow *>(widget()); }
};

QAccessibleInterface *sidebarRowAccessible(const QString &, QObject *object)
{
    if (auto *row = qobject_cast<SidebarRow *>(object))
        return new SidebarRowAccessible(row);
    return nullptr;
}

} // namespace

SidebarRow::SidebarRow(WindowPage page, QWidget *parent) : QAbstractButton(parent), m_page(page)
{
    static std::once_flag factory;
    std::call_once(factory, [] { QAccessible::installFactory(sidebarRowAccessible); });
    setObjectName(QStringLiteral("sidebarRow"));
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(title(page));
    setAccessibleName(title(page));
    ui::addFocusRing(this, kFillRadius, [this] { return face(); });
    if (page == WindowPage::about) {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(kRowPadding, 0, kRowPadding, 0);
        layout->addStretch();
        m_dot = new ui::UnreadDot;
        m_dot->hide();
        layout->addWidget(m_dot, 0, Qt::AlignVCenter);
    }
}

void SidebarRow::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
    ui::updateFocusRing(this);
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void SidebarRow::setUnread(bool unread)
{
    if (!m_dot || unread == m_unread)
        return;
    m_unread = unread;
    ui::setVisibleIfChanged(m_dot, unread);
    // The value reaches no screen reader through Qt's AT-SPI bridge; the description does.
    setAccessibleDescription(accessibleValue());
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, accessibleValue());
        QAccessible::updateAccessibility(&event);
    }
}

QString SidebarRow::accessibleValue() const
{
    return m_unread ? kUnreadValue : QString();
}

void SidebarRow::keyPressEvent(QKeyEvent *event)
{
    // Return opens the page as Space and a click do.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QColor SidebarRow::fillColor() const
{
    return ui::withOpacity(ui::systemColor(ui::SystemColor::blue, this), kFillOpacity);
}

QColor SidebarRow::face() const
{
    if (!isFilled())
        return QColor();
    // The fill over the sidebar's background, as the ring meets it.
    const auto *sidebar = qobject_cast<const Sidebar *>(parentWidget());
    const QColor under = sidebar ? sidebar->backgroundColor() : palette().color(QPalette::Window);
    return ui::opaqueOver(fillColor(), under);
}

bool SidebarRow::isFilled() const
{
    return isSelected() && m_page != WindowPage::about;
}

QColor SidebarRow::iconColor() const
{
    return ui::systemColor(isSelected() ? ui::SystemColor::blue : ui::SystemColor::label, this);
}

QFont SidebarRow::titleFont() const
{
    return ui::systemFont(14, isSelected() ? QFont::DemiBold : QFont::Normal);
}

QSize SidebarRow::sizeHint() const
{
    const QFontMetrics metrics(ui::systemFont(14, QFont::DemiBold));
    return {kRowPadding * 2 + kIconFrame + kLabelSpacing + metrics.horizontalAdvance(text()), kHeight};
}

void SidebarRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isFilled()) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(rect()), kFillRadius, kFillRadius);
        painter.fillPath(fill, fillColor());
    }
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const QPixmap icon = ui::Icons::pixmap(symbol(m_page), kIconSize, iconColor(), devicePixelRatioF());
    const QRectF iconFrame(rightToLeft ? width() - kRowPadding - kIconFrame : kRowPadding, 0, kIconFrame,
                           height());
    if (!icon.isNull()) {
        const QRectF target(iconFrame.center() - QPointF(kIconSize / 2.0, kIconSize / 2.0),
                            QSizeF(kIconSize, kIconSize));
        painter.drawPixmap(target, icon, QRectF(icon.rect()));
    }
    const int textStart = kRowPadding + kIconFrame + kLabelSpacing;
    const int textEnd =
        kRowPadding + (m_dot && m_dot->isVisible() ? ui::UnreadDot::kDiameter + kLabelSpacing : 0);
    const QRect textRect =
        rightToLeft ? rect().adjusted(textEnd, 0, -textStart, 0) : rect().adjusted(textStart, 0, -textEnd, 0);
    painter.setFont(titleFont());
    painter.setPen(ui::systemColor(ui::SystemColor::label, this));
    const QString elided = painter.fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading, elided);
}

Sidebar::Sidebar(const std::optional<QImage> &artwork, std::function<void(WindowPage)> select,
                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(kWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(9, 38, 9, 14);
    layout->setSpacing(8);

    auto *brand = new QHBoxLayout;
    brand->setContentsMargins(7, 0, 0, 22);
    brand->setSpacing(9);
    if (BrandMark *mark = BrandMark::create(artwork, 28))
        brand->addWidget(mark, 0, Qt::AlignVCenter);
    auto *name = new QLabel(QStringLiteral("Veltrano"));
    name->setObjectName(QStringLiteral("brandName"));
    name->setFont(ui::systemFont(23, QFont::Bold));
    brand->addWidget(name, 0, Qt::AlignVCenter);
    brand->addStretch();
    layout->addLayout(brand);

    const auto addRow = [this, layout, select](WindowPage page) {
        auto *row = new SidebarRow(page);
        connect(row, &SidebarRow::clicked, this, [select, page] { select(page); });
        m_rows.insert(page, row);
        layout->addWidget(row);
    };
    for (const WindowPage page : primaryPages())
        addRow(page);
    // At least 32 with the stack's spacing on both sides; a box layout puts none beside a spacer.
    layout->addSpacerItem(new QSpacerItem(0, 32 + 8, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *divider = new QHBoxLayout;
    divider->setContentsMargins(4, 0, 4, 4);
    divider->addWidget(new ui::Divider);
    layout->addLayout(divider);
    addRow(WindowPage::about);
}

void Sidebar::render(WindowPage current, bool unread)
{
    for (SidebarRow *row : std::as_const(m_rows))
        row->setSelected(row->page() == current);
    m_rows.value(WindowPage::about)->setUnread(unread);
}

QColor Sidebar::backgroundColor() const
{
    if (ui::appearanceOf(this) == ui::Appearance::dark)
        return palette().color(QPalette::Window);
    return QColor(0xF0, 0xF3, 0xF9);
}

void Sidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
}

} // namespace veltrano
