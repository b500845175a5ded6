/*
 * Shows one device row of the account page: an icon tile, a middle-elided name over a caption
 * subtitle, an optional status capsule, and disconnect and unbind buttons. setState takes a whole
 * DeviceRowState, skips one equal to the last, and otherwise pushes each part into its widget
 * through the change-only setters. The buttons call back through the Actions given at
 * construction, using the last state shown. StatusBadge sizes itself from its text plus fixed
 * margins and paints a translucent capsule coloured by online status.
 */
#include "app/account-pages/views/DeviceRowWidget.h"

#include "ui/ButtonStyles.h"
#include "ui/Colors.h"
#include "ui/IconTile.h"
#include "ui/MiddleElidedLabel.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/WidgetUpdates.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano {

namespace {

// Padding on each side of the badge text: horizontal here, vertical below.
constexpr int kBadgeMarginX = 8;
constexpr int kBadgeMarginY = 3;

} // namespace

DeviceRowWidget::DeviceRowWidget(Actions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("deviceRow"));
    setMinimumHeight(57);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    m_tile = new ui::IconTile(QStringLiteral("laptopcomputer"), ui::SystemColor::blue, 36, this);
    row->addWidget(m_tile);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_name = new ui::MiddleElidedLabel(1, this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setFont(ui::font(ui::TextStyle::body));
    // The medium weight is applied on top of the body font set just before, so these two steps
    // must stay in this order.
    QFont medium = m_name->font();
    medium.setWeight(QFont::Medium);
    m_name->setFont(medium);
    texts->addWidget(m_name);
    m_subtitle = ui::plainLabel({}, this);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setFont(ui::font(ui::TextStyle::caption));
    ui::tintText(m_subtitle, ui::SystemColor::secondaryLabel);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    row->addSpacing(8);

    m_badge = new StatusBadge(this);
    row->addWidget(m_badge);
    m_disconnect = new QPushButton(QStringLiteral("断开连接"), this);
    m_disconnect->setObjectName(QStringLiteral("disconnect"));
    ui::makeBordered(m_disconnect, ui::SystemColor::red);
    // Clicks act on the last shown state. Before the first setState, or without a connected phone
    // or a callback, a click does nothing.
    connect(m_disconnect, &QPushButton::clicked, this, [this] {
        if (m_shown && m_shown->connectedPhone && m_actions.disconnect)
            m_actions.disconnect(*m_shown->connectedPhone);
    });
    row->addWidget(m_disconnect);
    m_unbind = new QPushButton(QStringLiteral("解绑"), this);
    m_unbind->setObjectName(QStringLiteral("unbind"));
    ui::makeBordered(m_unbind);
    // The unbind callback receives the row from the last state shown, not one captured at
    // construction.
    connect(m_unbind, &QPushButton::clicked, this, [this] {
        if (m_shown && m_actions.unbind)
            m_actions.unbind(m_shown->row);
    });
    row->addWidget(m_unbind);
}

void DeviceRowWidget::setState(const DeviceRowState &state)
{
    // An equal state returns early, so repeated updates with the same row touch no widget.
    if (m_shown == state)
        return;
    m_shown = state;
    m_tile->setSymbol(state.row.symbol());
    m_name->setFullText(state.row.device.name);
    ui::setTextIfChanged(m_subtitle, state.subtitle);
    // With no badge the old badge widget is only hidden, and its content is left as it was.
    ui::setVisibleIfChanged(m_badge, state.badge.has_value());
    if (state.badge)
        m_badge->setBadge(*state.badge);
    // The disconnect button exists in every row but is visible only when the state carries a
    // connected phone.
    ui::setVisibleIfChanged(m_disconnect, state.connectedPhone.has_value());
    ui::setEnabledIfChanged(m_disconnect, state.disconnectEnabled);
    ui::setEnabledIfChanged(m_unbind, state.unbindEnabled);
    ui::setAccessibleNameIfChanged(m_unbind, state.unbindAccessibleName);
}

StatusBadge::StatusBadge(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("badge"));
    setFont(ui::font(ui::TextStyle::caption));
    // A fixed size policy makes the layout give the badge exactly its sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusBadge::setBadge(const DeviceBadge &badge)
{
    // updateGeometry is needed on a change because the width in sizeHint depends on the text.
    if (badge == m_badge)
        return;
    m_badge = badge;
    setAccessibleName(badge.text);
    updateGeometry();
    update();
}

QSize StatusBadge::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // For example, text 40 wide in a font 16 high gives a 56 by 22 badge.
    return {metrics.horizontalAdvance(m_badge.text) + 2 * kBadgeMarginX,
            metrics.height() + 2 * kBadgeMarginY};
}

void StatusBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour =
        ui::systemColor(m_badge.online ? ui::SystemColor::green : ui::SystemColor::secondaryLabel, this);
    const QRectF shape(rect());
    QPainterPath capsule;
    // A corner radius of half the height turns the rectangle into a capsule with fully round ends.
    capsule.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    // The fill uses the colour at 12% opacity, while the text is drawn in the full colour.
    painter.fillPath(capsule, ui::withOpacity(colour, 0.12));
    painter.setPen(colour);
    painter.drawText(rect(), Qt::AlignCenter, m_badge.text);
}

} // namespace veltrano
