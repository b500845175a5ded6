/*
 * Checks how the brand artwork is read from a bundle's Contents/Resources folder and turned into
 * menu bar images. Before every case, init builds a fresh bundle named after that case, with an
 * Info.plist and an empty Resources folder, under one temporary directory shared by the whole
 * object. Cases then drop a VeltranoBrand file in some format, or none, into that folder. Two
 * cases read the built application bundle or the main bundle instead. The first case depends on
 * running before any other image is read.
 */
#include "support/TestSupport.h"
#include "ui/BrandIcon.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;

namespace {

// For example, a bundle at ".../Veltrano-missingArtworkHasNoImages.app" gives
// ".../Veltrano-missingArtworkHasNoImages.app/Contents/Resources".
QString resourcesOf(const QString &bundle)
{
    return bundle + QStringLiteral("/Contents/Resources");
}

} // namespace

class BrandIconTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the current case's bundle, set afresh by init.
    QString m_bundle;

private Q_SLOTS:
    void init()
    {
        // Naming the bundle after the case keeps each case's files apart, since m_dir lives as
        // long as the test object.
        m_bundle = m_dir.filePath(QStringLiteral("Veltrano-%1.app").arg(QTest::currentTestFunction()));
        test::writeInfoPlist(m_bundle, {{"CFBundleIdentifier", "com.veltrano.macos"}});
        QVERIFY(QDir().mkpath(resourcesOf(m_bundle)));
    }

    // First: later cases make Qt load its image plug-ins. The start reads the artwork while it
    // brings the tray up, and asking every plug-in about the file would load them all.
    void readingTheArtworkLoadsNoImagePlugin()
    {
        QVERIFY(ui::BrandIcon::load(Bundle(test::bundlePath())));
        // /proc/self/maps lists every file mapped into this process, so a loaded image plug-in
        // would appear with "/imageformats/" in its path; opening it fails where no /proc exists.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("/imageformats/"));
    }

    void artworkInAnotherFormatIsStillRead()
    {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(Qt::red);
        // BMP data under a .png name, so the loader must go by the content rather than the
        // extension.
        QVERIFY(image.save(resourcesOf(m_bundle) + QStringLiteral("/VeltranoBrand.png"), "BMP"));
        const auto artwork = ui::BrandIcon::load(Bundle(m_bundle));
        QVERIFY(artwork);
        QCOMPARE(artwork->size(), QSize(64, 64));
    }

    void missingArtworkHasNoImages()
    {
        const auto artwork = ui::BrandIcon::load(Bundle(m_bundle));
        QVERIFY(!artwork);
        // With no artwork, menuBarImage also gives nothing.
        QVERIFY(!ui::BrandIcon::menuBarImage(artwork, 1.0));
    }

    void unreadableArtworkHasNoImages()
    {
        test::writeFile(resourcesOf(m_bundle) + QStringLiteral("/VeltranoBrand.png"), "not a picture");
        QVERIFY(!ui::BrandIcon::load(Bundle(m_bundle)));
    }

    void artworkOfAnotherNameIsNotTaken()
    {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // PNG data under a .jpg name is not found, so only the exact .png file name counts.
        QVERIFY(image.save(resourcesOf(m_bundle) + QStringLiteral("/VeltranoBrand.jpg"), "PNG"));
        QVERIFY(!ui::BrandIcon::load(Bundle(m_bundle)));
    }

    void menuBarImagesAreFreshCopies_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("2x") << 2.0;
    }

    void menuBarImagesAreFreshCopies()
    {
        QFETCH(qreal, ratio);
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(resourcesOf(m_bundle) + QStringLiteral("/VeltranoBrand.png")));

        const auto artwork = ui::BrandIcon::load(Bundle(m_bundle));
        QVERIFY(artwork);
        QCOMPARE(artwork->size(), QSize(64, 64));

        auto first = ui::BrandIcon::menuBarImage(artwork, ratio);
        const auto second = ui::BrandIcon::menuBarImage(artwork, ratio);
        QVERIFY(first && second);
        // The size is 18 by 18 points scaled by the ratio into pixels: at 2.0 the image is 36 by
        // 36, while its device-independent size stays 18 by 18.
        QCOMPARE(first->size(), QSize(18, 18) * ratio);
        QCOMPARE(first->deviceIndependentSize(), QSizeF(18, 18));
        // Its own colours, not a template.
        QCOMPARE(first->pixelColor(9, 9), QColor(Qt::blue));

        // Painting over the first image must leave the second image and the artwork unchanged,
        // which shows that each call returns its own copy.
        first->fill(Qt::green);
        QCOMPARE(second->pixelColor(9, 9), QColor(Qt::blue));
        QCOMPARE(artwork->size(), QSize(64, 64));
        QCOMPARE(artwork->pixelColor(9, 9), QColor(Qt::blue));
    }

    // The build renders our artwork into the assembled bundle.
    void builtBundleCarriesTheArtwork()
    {
        const auto artwork = ui::BrandIcon::load(Bundle(test::bundlePath()));
        QVERIFY(artwork);
        // At least 256 pixels wide and square.
        QVERIFY(artwork->width() >= 256);
        QCOMPARE(artwork->width(), artwork->height());
        QVERIFY(artwork->hasAlphaChannel());
        // Transparent corners around an opaque emblem.
        QCOMPARE(artwork->pixelColor(0, 0).alpha(), 0);
        QCOMPARE(artwork->pixelColor(artwork->width() / 2, artwork->height() / 2).alpha(), 255);
    }

    // The test program lies outside any bundle: no artwork, and asking twice is harmless.
    void mainBundleWithoutArtwork()
    {
        // Without an argument the main bundle is read; a second call gives the same empty answer.
        QVERIFY(!ui::BrandIcon::artwork());
        QVERIFY(!ui::BrandIcon::menuBarImage());
        QVERIFY(!ui::BrandIcon::artwork());
    }
};

QTEST_GUILESS_MAIN(BrandIconTest)
#include "tst_brand_icon.moc"
