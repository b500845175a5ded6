/*
 * Tests for the welcome-panel artwork, measured against a 280×573 reference.
 * WelcomeArtworkLayout::forSize geometry is checked, along with loading the emblem from an app
 * bundle and rendering with or without it. Further tests confirm the 1-pt rule's alignment to
 * device pixels at several ratios and save screenshots. Rendering goes through rendered or a
 * ratio-tagged image, and single pixels are then sampled at positions the layout predicts.
 */
#include "support/TestSupport.h"

#include "app/account-pages/views/MacWelcomeArtwork.h"
#include "platform/Bundle.h"
#include "ui/Screenshots.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;

namespace {

bool near(qreal a, qreal b)
{
    return std::abs(a - b) < 0.05;
}

// Paints the widget into a transparent image of the widget's size at ratio 1, so pixel coordinates
// equal layout points.
QImage rendered(MacWelcomeArtwork &artwork)
{
    QImage image(artwork.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    artwork.render(&image);
    return image;
}

} // namespace

class WelcomeArtworkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows fit scale = min(width / 280, height / 573, 1.2). 420×800 gives min(1.5, 1.396, 1.2)
    // = 1.2, 280×400 gives ≈ 0.698, and 224×700 gives 0.8. The emblem's centre sits at half the
    // width and 297/573 of the height, and the name size is 31 × scale.
    void layout_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QPointF>("emblemCentre");
        QTest::addColumn<qreal>("nameSize");
        // The reference panel.
        QTest::newRow("280x573") << QSizeF(280, 573) << 1.0 << QPointF(140, 297) << 31.0;
        // Wide and high: capped at 1.2; the emblem's centre follows the size, not the scale.
        QTest::newRow("420x800") << QSizeF(420, 800) << 1.2 << QPointF(210, 800 * 297.0 / 573) << 37.2;
        // Low: the height decides.
        QTest::newRow("280x400") << QSizeF(280, 400) << 400 / 573.0 << QPointF(140, 400 * 297.0 / 573)
                                 << 31 * 400 / 573.0;
        // Narrow: the width decides.
        QTest::newRow("224x700") << QSizeF(224, 700) << 0.8 << QPointF(112, 700 * 297.0 / 573) << 24.8;
        // The sign-in screen's widest panel on a high window.
        QTest::newRow("360x900") << QSizeF(360, 900) << 1.2 << QPointF(180, 900 * 297.0 / 573) << 37.2;
    }
    void layout()
    {
        QFETCH(QSizeF, size);
        QFETCH(qreal, scale);
        QFETCH(QPointF, emblemCentre);
        QFETCH(qreal, nameSize);
        const auto layout = WelcomeArtworkLayout::forSize(size);
        QVERIFY2(near(layout.scale, scale), qPrintable(QString::number(layout.scale)));
        QVERIFY(near(layout.emblem.center().x(), emblemCentre.x()));
        QVERIFY(near(layout.emblem.center().y(), emblemCentre.y()));
        // Every other measure is a reference size times scale; at 1.2 the emblem is 314.4 by 360.
        QVERIFY(near(layout.emblem.width(), 262 * scale));
        QVERIFY(near(layout.emblem.height(), 300 * scale));
        QVERIFY(near(layout.nameSize, nameSize));
        QVERIFY(near(layout.nameTracking, -1.1 * scale));
        QVERIFY(near(layout.taglineSize, 13 * scale));
        QVERIFY(near(layout.footerSize, 10 * scale));
        QVERIFY(near(layout.footerTracking, scale));
        QVERIFY(near(layout.spacing, 10 * scale));
        QVERIFY(near(layout.footerSpacing, 15 * scale));
        // The column: 26 s at the sides, 62 s above, 39 s below; the rule is as wide as it.
        QVERIFY(near(layout.column.left(), 26 * scale));
        QVERIFY(near(layout.column.width(), size.width() - 52 * scale));
        QVERIFY(near(layout.column.top(), 62 * scale));
        QVERIFY(near(layout.column.bottom(), size.height() - 39 * scale));
    }

    void referenceEmblemRect()
    {
        // At scale 1 the 262×300 emblem is centred on (140, 297): left 140 − 131 = 9, top 297 −
        // 150 = 147.
        QCOMPARE(WelcomeArtworkLayout::forSize({280, 573}).emblem, QRectF(9, 147, 262, 300));
    }

    // The build renders our own emblem into the bundle's resources.
    void bundleCarriesTheEmblem()
    {
        // The emblem must have exactly the 262:300 aspect (width × 300 equals height × 262), at
        // least double the reference width, and an alpha channel.
        const auto emblem = MacWelcomeArtwork::loadEmblem(Bundle(test::bundlePath()));
        QVERIFY(emblem.has_value());
        QCOMPARE(emblem->width() * 300, emblem->height() * 262);
        QVERIFY(emblem->width() >= 262 * 2);
        QVERIFY(emblem->hasAlphaChannel());
        // Transparent around the artwork, drawn in the middle.
        QCOMPARE(qAlpha(emblem->pixel(0, 0)), 0);
        QVERIFY(qAlpha(emblem->pixel(emblem->width() / 2, emblem->height() / 2)) > 0);
    }

    void missingOrUnreadableEmblemIsNone()
    {
        // Two failing cases: no file in Contents/Resources, then a file that is not a decodable
        // image; both give an empty optional rather than a null image.
        QTemporaryDir directory;
        const QString bundle = directory.filePath(QStringLiteral("Other.app"));
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/Resources")));
        QVERIFY(!MacWelcomeArtwork::loadEmblem(Bundle(bundle)).has_value());
        test::writeFile(bundle + QStringLiteral("/Contents/Resources/WelcomeEmblem.png"), "not an image");
        QVERIFY(!MacWelcomeArtwork::loadEmblem(Bundle(bundle)).has_value());
    }

    // The test runs outside the bundle: the main bundle has no emblem, and the panel draws
    // without one.
    void mainBundleWithoutEmblemDrawsTheRest()
    {
        // emblem() reads the main bundle, which holds no emblem while the test runs outside the
        // bundle, so the default-constructed artwork has none.
        QVERIFY(!MacWelcomeArtwork::emblem().has_value());
        MacWelcomeArtwork artwork;
        QVERIFY(!artwork.hasEmblem());
        artwork.resize(280, 573);
        const QImage image = rendered(artwork);
        // The dark end of the gradient in the upper right, the lighter blue in the lower left.
        const QColor upperRight = image.pixelColor(279, 0);
        // (279, 0) and (0, 572) are the opposite corner pixels of the 280×573 image.
        const QColor lowerLeft = image.pixelColor(0, 572);
        QVERIFY(upperRight.blue() < lowerLeft.blue());
        QVERIFY(upperRight.lightness() < lowerLeft.lightness());
    }

    void emblemIsDrawnWhereTheLayoutPutsIt()
    {
        // A solid red image of exactly the reference emblem size makes its footprint easy to
        // detect.
        QImage emblem(262, 300, QImage::Format_ARGB32);
        emblem.fill(QColor(255, 0, 0));
        MacWelcomeArtwork withEmblem(emblem);
        withEmblem.resize(280, 573);
        const QImage image = rendered(withEmblem);
        // The emblem spans (9, 147) to (271, 447). The centre and (12, 150) lie inside it, while
        // (5, 297) lies left of it and (140, 143) above it, so neither of those may be red.
        QCOMPARE(image.pixelColor(140, 297), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(12, 150), QColor(255, 0, 0));
        QVERIFY(image.pixelColor(5, 297) != QColor(255, 0, 0));
        QVERIFY(image.pixelColor(140, 143) != QColor(255, 0, 0));
    }

    // The 1-pt rule covers whole device pixel rows at every size and ratio, never two faint ones.
    void ruleLiesOnThePixelGrid_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("reference 1x") << QSize(280, 573) << 1.0;
        QTest::newRow("reference 2x") << QSize(280, 573) << 2.0;
        QTest::newRow("low 1x") << QSize(280, 400) << 1.0;
        QTest::newRow("low 2x") << QSize(280, 400) << 2.0;
        QTest::newRow("narrow 1x") << QSize(231, 611) << 1.0;
        QTest::newRow("narrow 1.5x") << QSize(231, 611) << 1.5;
    }
    void ruleLiesOnThePixelGrid()
    {
        QFETCH(QSize, size);
        QFETCH(qreal, ratio);
        // No emblem, so nothing covers the pixels sampled.
        MacWelcomeArtwork artwork(std::nullopt);
        artwork.resize(size);
        // The image is sized in device pixels and tagged with the ratio, so rendering works in
        // points and each point spans ratio rows; 280×573 at 2x becomes 560×1146.
        QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        artwork.render(&image);
        const auto layout = WelcomeArtworkLayout::forSize(QSizeF(size));
        // Inside the column the rule lightens the gradient; just outside it nothing does. The rows
        // looked at lie between the tagline and the footer's text.
        const int inside = int((layout.column.left() + 4) * ratio);
        const int outside = int((layout.column.left() - 4) * ratio);
        const qreal s = layout.scale;
        QList<int> lifts;
        QList<int> full; // what the whole rule adds over that row's gradient
        // Scans from 45 s to 14 s above the column's bottom.
        for (int y = int((layout.column.bottom() - 45 * s) * ratio);
             y < int((layout.column.bottom() - 14 * s) * ratio); ++y) {
            const QColor under = image.pixelColor(outside, y);
            const int lift = image.pixelColor(inside, y).lightness() - under.lightness();
            // A lift above 4 counts as a rule row; smaller differences are gradient variation
            // between the two sample columns.
            if (lift > 4) {
                lifts.append(lift);
                // The model used here: at full strength the rule blends each channel 22% toward
                // white, and full records the lightness gain that would give.
                const auto lifted = [](int channel) { return int(channel + 0.22 * (255 - channel)); };
                full.append(
                    QColor(lifted(under.red()), lifted(under.green()), lifted(under.blue())).lightness() -
                    under.lightness());
            }
        }
        // Expected rule rows: max(1, round(ratio)), so 1x gives 1 and both 2x and 1.5x give 2.
        // Each row must reach at least three quarters of its full lift, so a rule smeared over two
        // half-covered rows fails.
        QVERIFY2(lifts.size() == std::max(1, int(std::round(ratio))),
                 qPrintable(QStringLiteral("rows lifted by the rule: %1").arg(lifts.size())));
        for (int i = 0; i < lifts.size(); ++i)
            QVERIFY2(lifts[i] * 4 >= full[i] * 3,
                     qPrintable(QStringLiteral("a faint row: %1 of %2").arg(lifts[i]).arg(full[i])));
    }

    // Covers the reference size, a larger 360×760 panel and a panel without an emblem; each call
    // is expected to return two entries for the light appearance.
    void screenshots()
    {
        const auto emblem = MacWelcomeArtwork::loadEmblem(Bundle(test::bundlePath()));
        MacWelcomeArtwork artwork(emblem);
        artwork.resize(280, 573);
        QCOMPARE(ui::saveScreenshots(&artwork, QStringLiteral("welcome-artwork"), ui::screenshotDirectory(),
                                     {ui::Appearance::light})
                     .size(),
                 2);
        artwork.resize(360, 760);
        QCOMPARE(ui::saveScreenshots(&artwork, QStringLiteral("welcome-artwork-large"),
                                     ui::screenshotDirectory(), {ui::Appearance::light})
                     .size(),
                 2);
        MacWelcomeArtwork plain(std::nullopt);
        plain.resize(280, 573);
        QCOMPARE(ui::saveScreenshots(&plain, QStringLiteral("welcome-artwork-without-emblem"),
                                     ui::screenshotDirectory(), {ui::Appearance::light})
                     .size(),
                 2);
    }
};

QTEST_MAIN(WelcomeArtworkTest)
#include "tst_welcome_artwork.moc"
