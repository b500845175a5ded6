#include "app/account-pages/views/MacWelcomeArtwork.h"

#include "platform/Bundle.h"
#include "ui/Accessibility.h"
#include "ui/Colors.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace veltrano {

namespace {

constexpr qreal kEmblemWidth = 262;
constexpr qreal kEmblemHeight = 300;
constexpr qreal kEmblemCentre = 297; // of the reference height
constexpr qreal kSideInset = 26;
constexpr qreal kTopInset = 62;
constexpr qreal kBottomInset = 39;
constexpr qreal kRuleOpacity = 0.22;

// The system font at its reference size in pixels, with its tracking.
QFont textFont(int pixels, QFont::Weight weight, qreal tracking)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

} // namespace

WelcomeArtworkLayout WelcomeArtworkLayout::forSize(QSizeF size)
{
    const qreal w = size.width();
    const qreal h = size.height();
    WelcomeArtworkLayout layout;
    const qreal s = std::max<qreal>(0, std::min({w / kReferenceWidth, kMaximumScale, h / kReferenceHeight}));
    layout.scale = s;
    const QPointF centre(w * 0.5, h * kEmblemCentre / kReferenceHeight);
    const QSizeF emblem(kEmblemWidth * s, kEmblemHeight * s);
    layout.emblem = QRectF(centre.x() - emblem.width() / 2, centre.y() - emblem.height() / 2, emblem.width(),
                           emblem.height());
    layout.column =
        QRectF(QPointF(kSideInset * s, kTopInset * s), QPointF(w - kSideInset * s, h - kBottomInset * s));
    layout.spacing = 10 * s;
    layout.nameSize = 31 * s;
    layout.nameTracking = -1.1 * s;
    layout.taglineSize = 13 * s;
    layout.footerSpacing = 15 * s;
    layout.footerSize = 10 * s;
    layout.footerTracking = s;
    return layout;
}

std::optional<QImage> MacWelcomeArtwork::loadEmblem(const Bundle &bundle)
{
    const auto path = bundle.resourcePath(QStringLiteral("WelcomeEmblem"), QStringLiteral("png"));
    if (!path)
        return std::nullopt;
    QImage image;
    if (!image.load(*path) || image.isNull())
        return std::nullopt;
    return image;
}

const std::optional<QImage> &MacWelcomeArtwork::emblem()
{
    // Read once per process, on first use; a later change of the bundle has no effect.
    static const std::optional<QImage> image = loadEmblem(Bundle::main());
    return image;
}

MacWelcomeArtwork::MacWelcomeArtwork(QWidget *parent) : MacWelcomeArtwork(emblem(), parent) {}

MacWelcomeArtwork::MacWelcomeArtwork(std::optional<QImage> emblem, QWidget *parent)
    : QWidget(parent), m_emblem(std::move(emblem))
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The texts are painted; the panel reads as the product name, a heading, and its tagline.
    setAccessibleName(name());
    setAccessibleDescription(tagline());
    ui::markHeading(this);
}

void MacWelcomeArtwork::setEmblem(std::optional<QImage> emblem)
{
    m_emblem = std::move(emblem);
    update();
}

void MacWelcomeArtwork::paintEvent(QPaintEvent *)
{
    const qreal w = width();
    const qreal h = height();
    const WelcomeArtworkLayout layout = currentLayout();
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());

    // Dark from the upper right, lighter blue from the lower left; both ends lie past the edges.
    QLinearGradient gradient(QPointF(1.08 * w, 0.32 * h), QPointF(-0.08 * w, 0.68 * h));
    gradient.setColorAt(0, gradientStart());
    gradient.setColorAt(1, gradientEnd());
    painter.fillRect(rect(), gradient);

    if (m_emblem)
        painter.drawImage(layout.emblem, *m_emblem);

    const qreal s = layout.scale;
    if (s <= 0)
        return;
    // The texts are laid out at the reference size and scaled as a whole, so sizes and tracking
    // keep their fractional values.
    painter.save();
    painter.scale(s, s);
    const QRectF column(layout.column.left() / s, layout.column.top() / s, layout.column.width() / s,
                        layout.column.height() / s);

    const QFont nameFont = textFont(31, QFont::Bold, -1.1);
    const QFontMetricsF nameMetrics(nameFont);
    painter.setFont(nameFont);
    painter.setPen(Qt::white);
    painter.drawText(QPointF(column.left(), column.top() + nameMetrics.ascent()), name());

    const QFont taglineFont = textFont(13, QFont::Medium, 0);
    const QFontMetricsF taglineMetrics(taglineFont);
    const qreal taglineTop = column.top() + nameMetrics.height() + 10;
    painter.setFont(taglineFont);
    painter.setPen(secondaryInk());
    painter.drawText(QPointF(column.left(), taglineTop + taglineMetrics.ascent()), tagline());

    const QFont footerFont = textFont(10, QFont::Bold, 1);
    const QFontMetricsF footerMetrics(footerFont);
    const qreal footerTop = column.bottom() - footerMetrics.height();
    painter.setFont(footerFont);
    painter.drawText(QPointF(column.left(), footerTop + footerMetrics.ascent()), footer());
    painter.restore();

    // The rule stays 1 high at every scale, 15 s above the footer text, on whole device pixels: a
    // line that falls across two rows shows as two faint ones.
    const QTransform toDevice = painter.deviceTransform();
    const qreal ratio = toDevice.m22();
    const qreal offset = toDevice.dy();
    const qreal ruleTop =
        (std::round((footerTop * s - layout.footerSpacing - 1) * ratio + offset) - offset) / ratio;
    const qreal ruleHeight = std::max<qreal>(1, std::round(ratio)) / ratio;
    painter.fillRect(QRectF(layout.column.left(), ruleTop, layout.column.width(), ruleHeight),
                     ui::withOpacity(Qt::white, kRuleOpacity));
}

} // namespace veltrano
