#include "ui/UnreadDot.h"

#include <QImage>
#include <QTest>
#include <QVBoxLayout>

using namespace veltrano::ui;

class UnreadDotTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Whatever room a layout offers, the dot stays 8 × 8 and lets clicks through to what lies
    // beneath it.
    void keepsItsSizeAndTakesNoClicks()
    {
        QWidget holder;
        auto *layout = new QVBoxLayout(&holder);
        auto *dot = new UnreadDot;
        layout->addWidget(dot);
        holder.resize(300, 200);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        QCOMPARE(dot->size(), QSize(8, 8));
        QVERIFY(dot->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(dot->focusPolicy(), Qt::NoFocus);
        QVERIFY(dot->accessibleName().isEmpty());
    }

    void drawsAFilledRedCircle()
    {
        UnreadDot dot;
        QImage image(dot.size() * 4, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(4);
        image.fill(Qt::transparent);
        dot.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(QColor(image.pixel(16, 16)), QColor(0xD9, 0x39, 0x39));
        // A circle: its bounding box's corners stay clear.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(31, 31)), 0);
    }
};

QTEST_MAIN(UnreadDotTest)
#include "tst_unread_dot.moc"
