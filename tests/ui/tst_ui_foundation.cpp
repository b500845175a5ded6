#include "ui/Colors.h"
#include "ui/IconTile.h"
#include "ui/Icons.h"
#include "ui/PanelBorder.h"
#include "ui/RenderScheduler.h"
#include "ui/Screenshots.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace veltrano;
using namespace veltrano::ui;

namespace {

// The fraction of the image's pixels whose alpha is not zero.
qreal coverage(const QImage &image)
{
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return qreal(painted) / (image.width() * image.height());
}

} // namespace

class UiFoundationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every symbol the views draw resolves to a real image under the fallback theme.
    void everySymbolResolves_data()
    {
        QTest::addColumn<QString>("symbol");
        const QStringList drawn{
            // window pages
            "person.crop.circle", "laptopcomputer.and.iphone", "square.3.layers.3d", "folder", "gearshape",
            "info.circle",
            // agents, automatic agents, DeepSeek pages
            "chevron.left.forwardslash.chevron.right", "terminal", "sparkles", "briefcase", "water.waves",
            "curlybraces", "slider.horizontal.3", "document.on.document", "checkmark.circle", "link",
            // menus, banners, rows
            "ellipsis", "exclamationmark.circle", "questionmark.circle", "xmark", "plus",
            "folder.badge.minus", "rectangle.split.2x1", "power", "arrow.down.to.line",
            // sign-in, account and devices
            "envelope", "phone", "lock", "eye", "eye.slash", "chevron.down", "chevron.up", "chevron.right",
            "checkmark", "clock", "iphone", "desktopcomputer", "laptopcomputer",
            "rectangle.portrait.and.arrow.right", "personalhotspot.slash"};
        for (const QString &symbol : drawn)
            QTest::newRow(qPrintable(symbol)) << symbol;
    }
    void everySymbolResolves()
    {
        QFETCH(QString, symbol);
        QVERIFY2(!Icons::themeName(symbol).isEmpty(), "not in the registry");
        QVERIFY2(!Icons::icon(symbol).isNull(), "in no installed theme");
        const QPixmap image = Icons::pixmap(symbol, 24, Qt::red, 2.0);
        QCOMPARE(image.size(), QSize(48, 48));
        QCOMPARE(image.devicePixelRatio(), 2.0);
        QVERIFY2(coverage(image.toImage()) > 0.02, "the image is empty");
    }

    void tintKeepsTheShapeAndTakesTheColour()
    {
        const QImage image = Icons::pixmap("folder", 32, QColor(0, 122, 255), 1.0).toImage();
        bool sawOpaque = false;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    sawOpaque = true;
                    QCOMPARE(pixel.rgb(), QColor(0, 122, 255).rgb());
                }
            }
        }
        QVERIFY(sawOpaque);
        QVERIFY(coverage(image) < 0.95); // still a folder, not a filled square
    }

    void unknownSymbolDrawsNothing()
    {
        QVERIFY(Icons::themeName("no.such.symbol").isEmpty());
        QVERIFY(Icons::icon("no.such.symbol").isNull());
        QVERIFY(Icons::pixmap("no.such.symbol", 16, Qt::black).isNull());
        IconTile tile("no.such.symbol", Qt::blue, 20);
        QVERIFY(!tile.grab().isNull()); // the background alone, no crash
    }

    void iconTileGeometry_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("symbolSize");
        QTest::newRow("agents row") << 38.0 << 16.72;
        QTest::newRow("small") << 20.0 << 8.8;
        QTest::newRow("projects empty state") << 41.0 << 18.04;
    }
    void iconTileGeometry()
    {
        QFETCH(qreal, size);
        QFETCH(qreal, symbolSize);
        IconTile tile("folder", systemColor(SystemColor::blue, Appearance::light), size);
        QCOMPARE(tile.symbolSize(), symbolSize);
        QCOMPARE(IconTile::kCornerRadius, 8.0);
        QCOMPARE(tile.size(), QSize(qCeil(size), qCeil(size)));
    }

    // The background is the tint at 11 %: a grey tile draws a grey symbol on a faint grey ground.
    void iconTileBackgroundIsTheTintAtElevenPercent()
    {
        const QColor grey = systemColor(SystemColor::gray, Appearance::light);
        IconTile tile("folder", grey, 40);
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        tile.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor ground = image.pixelColor(20, 3); // inside the rounding, outside the symbol
        QCOMPARE(ground.alpha(), qRound(255 * 0.11));
        QVERIFY(qAbs(ground.red() - grey.red()) <= 8); // premultiplied at a low alpha
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);   // the rounded corner stays clear
    }

    void panelBorderDrawsInsideWithoutChangingTheLayout()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *panel = new QWidget;
        panel->setFixedSize(120, 60);
        layout->addWidget(panel);
        auto *neighbour = new QWidget;
        neighbour->setFixedSize(120, 20);
        layout->addWidget(neighbour);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect before = neighbour->geometry();

        PanelBorder *border = PanelBorder::attach(panel);
        window.adjustSize();
        QCOMPARE(neighbour->geometry(), before);
        QCOMPARE(border->geometry(), panel->rect());
        panel->setFixedSize(200, 80);
        QCOMPARE(border->geometry(), QRect(0, 0, 200, 80));

        QImage image(200, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QVERIFY(image.pixelColor(100, 0) != QColor(Qt::white)); // the top edge, inside the bounds
        QCOMPARE(image.pixelColor(100, 40), QColor(Qt::white)); // no fill
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));    // rounded corner
    }

    void renderSchedulerCoalescesOneTurn()
    {
        QObject owner;
        int renders = 0;
        auto *scheduler = new RenderScheduler(&owner, [&] { ++renders; });
        scheduler->request();
        scheduler->request();
        scheduler->request();
        QCOMPARE(renders, 0);
        QTRY_COMPARE(renders, 1);
        QVERIFY(!scheduler->isPending());
        scheduler->request();
        scheduler->renderNow();
        QCOMPARE(renders, 2);
        QCoreApplication::processEvents();
        QCOMPARE(renders, 2); // the queued request was taken by renderNow
    }

    void renderSchedulerDiesWithItsOwner()
    {
        int renders = 0;
        auto *owner = new QObject;
        auto *scheduler = new RenderScheduler(owner, [&] { ++renders; });
        scheduler->request();
        delete owner;
        QCoreApplication::processEvents();
        QCOMPARE(renders, 0);
    }

    void appearanceFollowsTheWindowColour()
    {
        QCOMPARE(appearanceOf(standardPalette(Appearance::dark)), Appearance::dark);
        QCOMPARE(appearanceOf(standardPalette(Appearance::light)), Appearance::light);
        QCOMPARE(withOpacity(QColor(10, 20, 30), 0.5).alpha(), 128);
    }

    // A widget's other children (a selectable label's text control, a layout) are not the binding.
    void tintBesideOtherChildren()
    {
        QWidget window;
        window.setPalette(standardPalette(Appearance::light));
        auto *label = new QLabel(QStringLiteral("/usr/bin/codex"), &window);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *panel = new QWidget(&window);
        new QVBoxLayout(panel);
        for (QWidget *widget : {static_cast<QWidget *>(label), panel}) {
            tintText(widget, SystemColor::secondaryLabel);
            tintText(widget, SystemColor::red);
            QCOMPARE(widget->palette().color(QPalette::WindowText),
                     systemColor(SystemColor::red, Appearance::light));
        }
        window.setPalette(standardPalette(Appearance::dark));
        QCOMPARE(label->palette().color(QPalette::WindowText),
                 systemColor(SystemColor::red, Appearance::dark));
    }

    void textStylesUseLogicalPixels()
    {
        QCOMPARE(font(TextStyle::body).pixelSize(), 13);
        QCOMPARE(font(TextStyle::headline).weight(), QFont::Bold);
        QCOMPARE(systemFont(28, QFont::Bold).pixelSize(), 28);
    }

    void screenshotsInBothAppearancesAndRatios()
    {
        QTemporaryDir directory;
        QWidget widget;
        widget.resize(50, 30);
        const QStringList files = saveScreenshots(&widget, "plain", directory.path());
        QCOMPARE(files.size(), 4);
        QVERIFY(QFile::exists(directory.filePath("plain-dark@2x.png")));
        QCOMPARE(QImage(directory.filePath("plain-light@2x.png")).size(), QSize(100, 60));
        QCOMPARE(QImage(directory.filePath("plain-light@1x.png")).size(), QSize(50, 30));
        const QColor dark = QImage(directory.filePath("plain-dark@1x.png")).pixelColor(10, 10);
        QVERIFY(dark.lightness() < 128);
        QVERIFY(!widget.testAttribute(Qt::WA_SetPalette)); // restored
    }
};

QTEST_MAIN(UiFoundationTest)
#include "tst_ui_foundation.moc"
