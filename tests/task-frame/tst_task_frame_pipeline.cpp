// The frame encoder as it runs in the tool: libjpeg's scanline writer gives libturbojpeg's bytes,
// whatever groups the rows arrive in, and stops exactly at the byte limit; the pipeline that scales
// on one thread and encodes on another gives the same frame as scaling, then encoding.
#include "task-frame/BandedScaler.h"
#include "task-frame/FrameEncoding.h"
#include "task-frame/FramePipeline.h"
#include "task-frame/FrameWorker.h"
#include "task-frame/JpegWriter.h"
#include "task-frame/RowProgress.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <turbojpeg.h>

using namespace veltrano;

namespace {

// libturbojpeg's one-call encoder: 4:2:0, default flags.
QByteArray turboJpeg(const PixelView &pixels, int quality)
{
    tjhandle handle = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle, pixels.bits, pixels.width, int(pixels.stride), pixels.height,
                                   pixels.order == PixelOrder::bgrx ? TJPF_BGRX : TJPF_RGBX, &jpeg, &size,
                                   TJSAMP_420, quality, 0);
    QByteArray bytes =
        status == 0 ? QByteArray(reinterpret_cast<const char *>(jpeg), qsizetype(size)) : QByteArray();
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

// Smooth gradients with a band of noise and a fourth byte that must play no part: real JPEG
// content of every kind.
QImage picture(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const bool noise = (y / 7) % 3 == 0 && x % 5 != 0;
            const quint32 smooth =
                quint32((x * 3) & 0xff) << 16 | quint32((y * 5) & 0xff) << 8 | quint32((x + y) & 0xff);
            line[x] = (noise ? random.generate() & 0xffffffu : smooth) | (random.generate() & 0xff000000u);
        }
    }
    return image;
}

PixelView viewWithOrder(const QImage &image, PixelOrder order)
{
    // The same bytes read as B, G, R or as R, G, B: both orders see real pixels.
    return PixelView{image.constBits(), image.width(), image.height(), image.bytesPerLine(), order};
}

constexpr qsizetype kNoLimit = qsizetype(1) << 30;

} // namespace

class TaskFramePipelineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Odd sizes, one pixel, heights and widths on and off the 16-pixel blocks, both pixel orders,
    // every quality of the ladder and one above the fast DCT's range; the rows handed over in
    // groups of one, of a prime number and all at once.
    void sameBytesAsTurboJpeg_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("rgbx");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("group"); // rows released per wait; 0: no waiting
        QTest::newRow("1x1") << QSize(1, 1) << false << 84 << 1;
        QTest::newRow("1x33") << QSize(1, 33) << true << 84 << 1;
        QTest::newRow("33x1") << QSize(33, 1) << false << 66 << 0;
        QTest::newRow("7x3") << QSize(7, 3) << true << 48 << 2;
        QTest::newRow("16x16") << QSize(16, 16) << false << 30 << 16;
        QTest::newRow("17x17") << QSize(17, 17) << false << 84 << 5;
        QTest::newRow("31x47 at 96") << QSize(31, 47) << true << 96 << 13;
        QTest::newRow("1440x900") << QSize(1440, 900) << true << 84 << 45;
        QTest::newRow("1440x900 bgrx at 30") << QSize(1440, 900) << false << 30 << 0;
        QTest::newRow("1439x847") << QSize(1439, 847) << true << 66 << 7;
        QTest::newRow("480x1440") << QSize(480, 1440) << false << 48 << 1;
    }

    void sameBytesAsTurboJpeg()
    {
        QFETCH(QSize, size);
        QFETCH(bool, rgbx);
        QFETCH(int, quality);
        QFETCH(int, group);
        const QImage image = picture(size, 5);
        const PixelOrder order = rgbx ? PixelOrder::rgbx : PixelOrder::bgrx;
        // Rows arrive in `arriving` only when a wait releases them; before that they hold grey.
        QImage arriving(size, QImage::Format_RGB32);
        arriving.fill(group > 0 ? 0xff808080u : 0);
        if (group == 0)
            arriving = image;
        int released = 0;
        int asked = 0;
        RowWait wait;
        if (group > 0) {
            // Each wait releases at least the rows asked for, `group` at a time: the writer must
            // ask in order and never read a row not yet released.
            wait = [&](int rows) {
                if (rows <= asked || rows > image.height())
                    return false;
                asked = rows;
                const int until = std::min(image.height(), std::max(released + group, rows));
                for (; released < until; ++released)
                    std::memcpy(arriving.scanLine(released), image.constScanLine(released),
                                std::size_t(image.bytesPerLine()));
                return true;
            };
        }
        const PixelView pixels = viewWithOrder(arriving, order);
        const JpegOutcome written = writeJpeg(pixels, quality, kNoLimit, wait);
        QVERIFY(written.bytes);
        QVERIFY(!written.tooLarge);
        QCOMPARE(*written.bytes, turboJpeg(viewWithOrder(image, order), quality));
        if (group > 0)
            QCOMPARE(asked, image.height());
    }

    // The bytes may reach the limit exactly, not pass it; past it the writer says so.
    void byteLimit_data()
    {
        QTest::addColumn<int>("slack"); // limit minus the JPEG's size
        QTest::addColumn<bool>("fits");
        QTest::newRow("exactly the limit") << 0 << true;
        QTest::newRow("one byte over") << -1 << false;
        QTest::newRow("far over") << -60000 << false;
        QTest::newRow("one byte under") << 1 << true;
    }

    void byteLimit()
    {
        QFETCH(int, slack);
        QFETCH(bool, fits);
        const QImage image = picture(QSize(640, 480), 9);
        const PixelView pixels = viewWithOrder(image, PixelOrder::bgrx);
        const QByteArray expected = turboJpeg(pixels, 84);
        QVERIFY(expected.size() > 60000);
        const JpegOutcome written = writeJpeg(pixels, 84, expected.size() + slack);
        QCOMPARE(written.tooLarge, !fits);
        QCOMPARE(bool(written.bytes), fits);
        if (fits)
            QCOMPARE(*written.bytes, expected);
    }

    // A wait that says no ends the encode with nothing, and not as "too large".
    void stoppedWhileWaiting()
    {
        const QImage image = picture(QSize(200, 100), 3);
        const JpegOutcome written = writeJpeg(viewWithOrder(image, PixelOrder::bgrx), 84, kNoLimit,
                                              [](int rows) { return rows <= 48; });
        QVERIFY(!written.bytes);
        QVERIFY(!written.tooLarge);
        QVERIFY(!encodeJpeg(viewWithOrder(image, PixelOrder::bgrx), [](int rows) { return rows <= 48; }));
    }

    // The pipeline's frame is exactly the frame of scaling, then encoding: scaled sizes (the
    // halving kernel, the general one, odd sizes, a tall window) and frame-sized windows.
    void sameFrameAsInSeries_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("2880x1800") << QSize(2880, 1800);
        QTest::newRow("1700x1000") << QSize(1700, 1000);
        QTest::newRow("2881x1801") << QSize(2881, 1801);
        QTest::newRow("1000x3000") << QSize(1000, 3000);
        QTest::newRow("1441x3") << QSize(1441, 3);
        QTest::newRow("800x600 unscaled") << QSize(800, 600);
        QTest::newRow("1440x17 unscaled") << QSize(1440, 17);
        QTest::newRow("one pixel") << QSize(1, 1);
    }

    void sameFrameAsInSeries()
    {
        QFETCH(QSize, window);
        const QImage image = picture(window, 21);
        QImage storage;
        const PixelView source = viewOf(image, storage);
        const auto expected = encodeJpeg(scaleForFrame(image));
        QVERIFY(expected);

        // The size told in advance only prepares the frame's pixels: a window that changed size
        // in between, or none told, gives the same frame.
        for (const QSize expectedSize : {window, QSize(), window + QSize(7, 3)}) {
            int asked = 0;
            bool inOrder = true;
            FramePipeline pipeline(expectedSize);
            QVERIFY(pipeline.read(source, [&](int rows) {
                inOrder = inOrder && rows >= asked && rows <= window.height();
                asked = rows;
                return true;
            }));
            QVERIFY(inOrder);
            QCOMPARE(asked, window.height());
            const auto jpeg = pipeline.jpeg();
            QVERIFY(jpeg);
            QCOMPARE(*jpeg, *expected);
        }
    }

    // A read that fails part way gives nothing, and neither jpeg() nor the end of the pipeline
    // waits for rows that will never come; nor does a pipeline that never read.
    void failedRead_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("lastRow"); // the last row the read delivers
        QTest::newRow("scaled, at once") << QSize(2880, 1800) << 0;
        QTest::newRow("scaled, part way") << QSize(2880, 1800) << 999;
        QTest::newRow("unscaled, part way") << QSize(800, 600) << 100;
    }

    void failedRead()
    {
        QFETCH(QSize, window);
        QFETCH(int, lastRow);
        const QImage image = picture(window, 2);
        QImage storage;
        const PixelView source = viewOf(image, storage);
        FramePipeline pipeline(window);
        QVERIFY(!pipeline.read(source, [&](int rows) { return rows <= lastRow; }));
        QVERIFY(!pipeline.jpeg());

        FramePipeline unread(window);
        QVERIFY(!unread.jpeg());
        {
            FramePipeline dropped(window);
        }
        {
            FramePipeline readOnly(window);
            QVERIFY(readOnly.read(source, {}));
        }
    }

    // One worker serves one pipeline after another: a pipeline dropped unread or left part way
    // neither blocks the worker nor spoils the next frame, and the worker's end stops a job that
    // waits for rows.
    void sharedWorker()
    {
        const QImage first = picture(QSize(2880, 1800), 5);
        const QImage second = picture(QSize(1700, 1000), 6);
        QImage firstStorage;
        QImage secondStorage;
        const PixelView firstView = viewOf(first, firstStorage);
        const PixelView secondView = viewOf(second, secondStorage);
        const auto expectedFirst = encodeJpeg(scaleForFrame(first));
        const auto expectedSecond = encodeJpeg(scaleForFrame(second));
        QVERIFY(expectedFirst && expectedSecond);

        FrameWorker worker;
        {
            FramePipeline dropped(worker, first.size());
        }
        {
            FramePipeline partWay(worker, first.size());
            QVERIFY(!partWay.read(firstView, [](int rows) { return rows <= 500; }));
        }
        std::optional<QByteArray> jpegs[3];
        for (int i = 0; i < 3; ++i) {
            const PixelView &view = i == 1 ? secondView : firstView;
            FramePipeline pipeline(worker, view.size());
            QVERIFY(pipeline.read(view, {}));
            jpegs[i] = pipeline.jpeg();
        }
        QVERIFY(jpegs[0] && jpegs[1] && jpegs[2]);
        QCOMPARE(*jpegs[0], *expectedFirst);
        QCOMPARE(*jpegs[1], *expectedSecond);
        QCOMPARE(*jpegs[2], *expectedFirst);

        std::atomic<bool> stopped = false;
        {
            FrameWorker ending;
            ending.start([&](std::stop_token stop) {
                RowProgress never;
                stopped = !never.await(1, stop);
            });
        }
        QVERIFY(stopped);
    }

    // A window too narrow for any frame: nothing, at once.
    void noFrame()
    {
        const QImage image = picture(QSize(1, 3000), 4);
        QImage storage;
        FramePipeline pipeline(image.size());
        QVERIFY(!pipeline.read(viewOf(image, storage), {}));
        QVERIFY(!pipeline.jpeg());
    }

    // Bands scaled on threads of their own give the pixels of one pass: the halving kernel and
    // the general one, odd sizes, one target row, one column, sums beyond 32 bits, band edges on
    // and off the source rows, more bands than rows. The source arrives 16 rows at a time into
    // an image that holds grey until then, so a band that reads ahead gets other pixels.
    void bandedScaler_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("bands");
        QTest::newRow("2880x1800 in 2") << QSize(2880, 1800) << 2;
        QTest::newRow("2880x1800 in 3") << QSize(2880, 1800) << 3;
        QTest::newRow("1700x1000 in 3") << QSize(1700, 1000) << 3;
        QTest::newRow("2881x1801 in 3") << QSize(2881, 1801) << 3;
        QTest::newRow("2881x1801 in 7") << QSize(2881, 1801) << 7;
        QTest::newRow("1000x3000 in 3") << QSize(1000, 3000) << 3;
        QTest::newRow("1441x3 in 3 (two rows)") << QSize(1441, 3) << 3;
        QTest::newRow("3000x7 in 16 (more bands than rows)") << QSize(3000, 7) << 16;
        QTest::newRow("5000x1 in 3 (one row)") << QSize(5000, 1) << 3;
        QTest::newRow("2x4000 in 3 (no frame column)") << QSize(2, 4000) << 3;
        QTest::newRow("sums beyond 32 bits in 3") << QSize(40009, 421) << 3;
        QTest::newRow("1440x900 unscaled in 3") << QSize(1440, 900) << 3;
    }

    void bandedScaler()
    {
        QFETCH(QSize, source);
        QFETCH(int, bands);
        const QImage image = picture(source, 13);
        QImage storage;
        const PixelView whole = viewOf(image, storage);
        const QSize frame = frameSize(source);
        if (frame.isEmpty()) {
            QImage target(QSize(1, 1), QImage::Format_RGBX8888);
            QVERIFY(!BandedScaler::scale(whole, {target.bits(), 0, 0, target.bytesPerLine()}, {}, bands));
            return;
        }
        const QImage expected = scaleAreaAverage(whole, frame);
        QVERIFY(!expected.isNull());

        QImage arriving(source, QImage::Format_RGB32);
        arriving.fill(0xff808080u);
        int released = 0;
        const RowWait arrival = [&](int rows) {
            for (; released < rows; ++released)
                std::memcpy(arriving.scanLine(released), image.constScanLine(released),
                            std::size_t(image.bytesPerLine()));
            return true;
        };
        QImage result(frame, QImage::Format_RGBX8888);
        result.fill(0);
        std::vector<int> told;
        const bool done =
            BandedScaler::scale(viewOf(arriving, storage),
                                {result.bits(), result.width(), result.height(), result.bytesPerLine()},
                                arrival, bands, [&](int rows) { told.push_back(rows); });
        QVERIFY(done);
        QVERIFY(result == expected);
        QVERIFY(!told.empty());
        QVERIFY(std::is_sorted(told.begin(), told.end()));
        QCOMPARE(told.back(), frame.height());
    }

    // A read that fails part way fails the scale, and every band's thread ends.
    void bandedScalerFailedRead()
    {
        const QImage image = picture(QSize(2881, 1801), 1);
        QImage storage;
        QImage result(frameSize(image.size()), QImage::Format_RGBX8888);
        const PixelTarget target{result.bits(), result.width(), result.height(), result.bytesPerLine()};
        for (const int lastRow : {0, 16, 900, 1792}) {
            std::vector<int> told;
            QVERIFY(!BandedScaler::scale(
                viewOf(image, storage), target, [&](int rows) { return rows <= lastRow; }, 3,
                [&](int rows) { told.push_back(rows); }));
            QVERIFY(told.empty() || told.back() < result.height());
        }
    }

    // Rows published by one thread are awaited by another; a finish releases a waiter for rows
    // that never come, a stop releases any waiter.
    void rowProgress()
    {
        RowProgress progress;
        std::atomic<int> seen = 0;
        std::jthread reader([&](std::stop_token stop) {
            for (int rows = 16; rows <= 64; rows += 16) {
                if (!progress.await(rows, stop))
                    return;
                seen = rows;
            }
            seen = progress.await(65, stop) ? -1 : 100;
        });
        for (int rows = 16; rows <= 64; rows += 16)
            progress.publish(rows);
        progress.finish();
        reader.join();
        QCOMPARE(seen.load(), 100);

        RowProgress idle;
        std::atomic<bool> released = false;
        std::jthread waiter([&](std::stop_token stop) { released = !idle.await(1, stop); });
        waiter.request_stop();
        waiter.join();
        QVERIFY(released);
    }
};

QTEST_GUILESS_MAIN(TaskFramePipelineTest)
#include "tst_task_frame_pipeline.moc"
