#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>

namespace veltrano {

class Bundle;

// Where the welcome panel puts its parts for one offered size. The panel is designed at 280 × 573
// and scales with s = min(W / 280, 1.2, H / 573).
struct WelcomeArtworkLayout {
    static constexpr qreal kReferenceWidth = 280;
    static constexpr qreal kReferenceHeight = 573;
    static constexpr qreal kMaximumScale = 1.2;

    qreal scale = 1;
    // The emblem, stretched to 262 s × 300 s around (W / 2, H × 297 / 573).
    QRectF emblem;
    // The text column: inset 26 s left and right, 62 s above and 39 s below.
    QRectF column;
    qreal spacing = 10;
    qreal nameSize = 31;
    qreal nameTracking = -1.1;
    qreal taglineSize = 13;
    qreal footerSpacing = 15;
    qreal footerSize = 10;
    qreal footerTracking = 1;

    static WelcomeArtworkLayout forSize(QSizeF size);
};

// The brand panel beside the sign-in form: a dark blue gradient with the emblem, the product name,
// the tagline and the footer line. No controls; it fills whatever size it is given.
class MacWelcomeArtwork : public QWidget {
    Q_OBJECT
public:
    static QColor secondaryInk() { return QColor(216, 227, 255); }
    static QColor gradientStart() { return QColor(17, 27, 60); }
    static QColor gradientEnd() { return QColor(37, 59, 146); }

    static QString name() { return QStringLiteral("Veltrano"); }
    static QString tagline() { return QStringLiteral("跨设备工作空间"); }
    static QString footer() { return QStringLiteral("CODEX  /  CLAUDE CODE"); }

    // The main bundle's "WelcomeEmblem.png", read once per process; none when it is missing or
    // no image.
    static const std::optional<QImage> &emblem();
    static std::optional<QImage> loadEmblem(const Bundle &bundle);

    // With the main bundle's emblem.
    explicit MacWelcomeArtwork(QWidget *parent = nullptr);
    // With the given emblem (previews and tests).
    MacWelcomeArtwork(std::optional<QImage> emblem, QWidget *parent = nullptr);

    bool hasEmblem() const { return m_emblem.has_value(); }
    // Another emblem (previews of a screen whose executable lies outside the bundle).
    void setEmblem(std::optional<QImage> emblem);
    WelcomeArtworkLayout currentLayout() const { return WelcomeArtworkLayout::forSize(size()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QImage> m_emblem;
};

} // namespace veltrano
