// The tool's pure decisions: request lines, the title pattern, frame sizes and the JPEG ladder,
// and the selection prompt's texts.
#include "task-frame/CaptureRequest.h"
#include "task-frame/FrameEncoding.h"
#include "task-frame/SelectionPrompt.h"
#include "task-frame/Shareability.h"

#include "TaskFrameFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <turbojpeg.h>
#include <unistd.h>

using namespace veltrano;

namespace {

// libturbojpeg on its own: 4:2:0, default flags, the image's bytes as they lie in memory.
QByteArray referenceJpeg(const QImage &image, int quality)
{
    // The row pitch passed is bytesPerLine, so any padding at the end of a row is skipped.
    // TJPF_BGRX reads each 32-bit pixel as blue, green, red and then an ignored byte, which is how
    // Format_RGB32 lies in memory on a little-endian machine.
    tjhandle handle = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
                TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality, 0);
    // The bytes are copied into the QByteArray before tjFree releases turbojpeg's own buffer.
    QByteArray bytes(reinterpret_cast<const char *>(jpeg), qsizetype(size));
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

// The plain definition of an area average: every target pixel sums each source pixel it overlaps,
// weighted by the overlap, in units where a source pixel is target-size wide and a target pixel
// source-size wide (so all weights are whole numbers), then divides by the whole area, rounding half up.
QImage referenceAreaAverage(const QImage &source, QSize target)
{
    // Every coordinate is held in 64 bits so that products such as (x + 1) * sourceWidth, and
    // weights that multiply two such overlaps, cannot overflow.
    const qint64 sourceWidth = source.width(), sourceHeight = source.height();
    const qint64 width = target.width(), height = target.height();
    // Gives the length of the intersection of the half-open ranges [a0, a1) and [b0, b1), or zero
    // when they do not meet.
    const auto overlap = [](qint64 a0, qint64 a1, qint64 b0, qint64 b1) {
        return std::max<qint64>(0, std::min(a1, b1) - std::max(a0, b0));
    };
    QImage result(target, QImage::Format_RGBX8888);
    for (qint64 y = 0; y < height; ++y) {
        for (qint64 x = 0; x < width; ++x) {
            quint64 sums[3] = {0, 0, 0};
            // The first source row touched is floor(y * sourceHeight / height) and the last is the
            // row holding the target row's final unit. For 3x3 to 2x2, target row 0 spans source
            // rows 0 to 1 with weights 2 and 1, and target row 1 spans rows 1 to 2 with weights 1
            // and 2.
            for (qint64 j = y * sourceHeight / height; j <= ((y + 1) * sourceHeight - 1) / height; ++j) {
                const qint64 wy =
                    overlap(j * height, (j + 1) * height, y * sourceHeight, (y + 1) * sourceHeight);
                // Pixels are read as QRgb values and split with qRed, qGreen and qBlue, so the
                // channels come from the value rather than from a byte position.
                const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(int(j)));
                for (qint64 i = x * sourceWidth / width; i <= ((x + 1) * sourceWidth - 1) / width; ++i) {
                    // The weights of one target pixel always add up to sourceWidth * sourceHeight,
                    // which is the divisor used below.
                    const quint64 weight = quint64(
                        wy * overlap(i * width, (i + 1) * width, x * sourceWidth, (x + 1) * sourceWidth));
                    sums[0] += weight * quint64(qRed(line[i]));
                    sums[1] += weight * quint64(qGreen(line[i]));
                    sums[2] += weight * quint64(qBlue(line[i]));
                }
            }
            // Adding area / 2 before dividing rounds halves up. For 2x2 to 1x1 with channel values
            // 0, 0, 1 and 1, the sum is 2 and the area is 4, so (2 + 2) / 4 gives 1.
            const quint64 area = quint64(sourceWidth * sourceHeight);
            // Format_RGBX8888 stores red, green, blue and a padding byte in that order, four bytes
            // per pixel, which is why the offset is x * 4.
            uchar *out = result.scanLine(int(y)) + x * 4;
            for (int c = 0; c < 3; ++c)
                out[c] = uchar((sums[c] + area / 2) / area);
            out[3] = 0xff;
        }
    }
    return result;
}

} // namespace

// Each slot that has a _data twin runs once for every row the twin adds, and QFETCH reads that
// row's columns by name.
class TaskFrameUnitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("windowId");
        QTest::addColumn<qint64>("processId"); // -1: absent

        // Only appId and allowSelection are present here. A missing windowId comes back as an
        // empty string and a missing processId as -1.
        QTest::newRow("minimal") << QByteArray("{\"appId\":\"a\",\"allowSelection\":false}") << true
                                 << QString() << qint64(-1);
        QTest::newRow("every field") << QByteArray("{\"appId\":\"a\",\"windowId\":\"42\",\"processId\":7,"
                                                   "\"processStartedAt\":\"1\",\"allowSelection\":true}")
                                     << true << "42" << qint64(7);
        QTest::newRow("nulls are absent")
            << QByteArray("{\"appId\":\"a\",\"windowId\":null,\"processId\":null,\"allowSelection\":true}")
            << true << QString() << qint64(-1);
        QTest::newRow("unknown keys") << QByteArray("{\"appId\":\"a\",\"allowSelection\":true,\"x\":[1,{}]}")
                                      << true << QString() << qint64(-1);
        // 2147483647 is accepted and 2147483648 is refused, so a processId must fit a signed
        // 32-bit integer.
        QTest::newRow("largest pid")
            << QByteArray("{\"appId\":\"a\",\"processId\":2147483647,\"allowSelection\":true}") << true
            << QString() << qint64(2147483647);
        QTest::newRow("pid too large")
            << QByteArray("{\"appId\":\"a\",\"processId\":2147483648,\"allowSelection\":true}") << false
            << QString() << qint64(-1);
        // processId must be a whole JSON number, windowId a string, appId a non-null string and
        // allowSelection a boolean. Any mismatch refuses the whole line.
        QTest::newRow("pid fraction")
            << QByteArray("{\"appId\":\"a\",\"processId\":1.5,\"allowSelection\":true}") << false << QString()
            << qint64(-1);
        QTest::newRow("pid as text") << QByteArray(
                                            "{\"appId\":\"a\",\"processId\":\"7\",\"allowSelection\":true}")
                                     << false << QString() << qint64(-1);
        QTest::newRow("windowId number")
            << QByteArray("{\"appId\":\"a\",\"windowId\":42,\"allowSelection\":true}") << false << QString()
            << qint64(-1);
        QTest::newRow("appId null") << QByteArray("{\"appId\":null,\"allowSelection\":true}") << false
                                    << QString() << qint64(-1);
        QTest::newRow("allowSelection text") << QByteArray("{\"appId\":\"a\",\"allowSelection\":\"true\"}")
                                             << false << QString() << qint64(-1);
        // Empty input and a top-level array are both refused, so the line must be a JSON object.
        QTest::newRow("empty") << QByteArray() << false << QString() << qint64(-1);
        QTest::newRow("array") << QByteArray("[]") << false << QString() << qint64(-1);
        // A lone 0xff byte is never valid UTF-8, so the string cannot be decoded.
        QTest::newRow("broken UTF-8")
            << QByteArray("{\"appId\":\"\xff\",\"allowSelection\":true}") << false << QString() << qint64(-1);
        // Qt's own reader took these; they are not JSON.
        QTest::newRow("unknown escape")
            << QByteArray("{\"appId\":\"a\\q\",\"allowSelection\":true}") << false << QString() << qint64(-1);
        QTest::newRow("raw tab") << QByteArray("{\"appId\":\"a\tb\",\"allowSelection\":true}") << false
                                 << QString() << qint64(-1);
        // JSON needs a digit on both sides of a decimal point, so .5e1 and 5. are refused even
        // though each has a whole value.
        QTest::newRow("pid .5e1") << QByteArray(
                                         "{\"appId\":\"a\",\"processId\":.5e1,\"allowSelection\":true}")
                                  << false << QString() << qint64(-1);
        QTest::newRow("pid 5.") << QByteArray("{\"appId\":\"a\",\"processId\":5.,\"allowSelection\":true}")
                                << false << QString() << qint64(-1);
    }

    void decoding()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        QFETCH(QString, windowId);
        QFETCH(qint64, processId);
        const auto request = decodeCaptureRequest(line);
        QCOMPARE(request.has_value(), valid);
        if (!valid)
            return;
        // An absent windowId and a null one both compare as an empty string.
        QCOMPARE(request->windowId.value_or(QString()), windowId);
        // An absent processId is mapped to -1, the same convention the data column uses.
        QCOMPARE(request->processId ? qint64(*request->processId) : qint64(-1), processId);
    }

    void lines_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QByteArray>("line");
        // Input that ends at once yields no line, while a single line feed yields an empty one. A
        // carriage return before the line feed is dropped, and a tail with no line feed still
        // counts as a line.
        QTest::newRow("end at once") << QByteArray() << false << QByteArray();
        QTest::newRow("empty line") << QByteArray("\n") << true << QByteArray();
        QTest::newRow("carriage return") << QByteArray("ab\r\ncd\n") << true << QByteArray("ab");
        QTest::newRow("only the first line") << QByteArray("one\ntwo\n") << true << QByteArray("one");
        QTest::newRow("no line feed") << QByteArray("tail") << true << QByteArray("tail");
        // 4096 bytes of content are read and 4097 are refused, so the cap counts only the content
        // and not the line ending.
        QTest::newRow("4096 bytes") << QByteArray(4096, 'x') + "\r\n" << true << QByteArray(4096, 'x');
        QTest::newRow("4097 bytes") << QByteArray(4097, 'x') + "\n" << false << QByteArray();
    }

    void lines()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, read);
        QFETCH(QByteArray, line);
        int fds[2];
        // The whole input is written before any read on the same thread, so it must fit in the
        // pipe's buffer; the largest row is 4098 bytes.
        QCOMPARE(::pipe(fds), 0);
        QCOMPARE(::write(fds[1], input.constData(), std::size_t(input.size())), ssize_t(input.size()));
        ::close(fds[1]);
        const auto result = readRequestLine(fds[0]);
        ::close(fds[0]);
        QCOMPARE(result.has_value(), read);
        if (read)
            QCOMPARE(*result, line);
    }

    void titles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("refused");
        // These rows show that matching ignores case (the upper-case titles) and that "Apple
        // Accounts" is refused as well as "Apple Account". Chinese titles are also covered.
        for (const char *title :
             {"Sign in to your account", "Enter Password", "AUTHENTICATION REQUIRED", "Apple Account",
              "Apple Accounts", "输入密码", "短信验证码", "系统授权", "Your VERIFICATION CODE"})
            QTest::newRow(title) << QString::fromUtf8(title) << true;
        // Near misses that must stay shareable: a hyphenated "Sign-in", the plural "Passwords"
        // where the singular is refused inside "Enter Password", and "Accounts" without "Apple".
        for (const char *title : {"Sign-in", "Passwords", "Accounts", "Editor"})
            QTest::newRow(title) << QString::fromUtf8(title) << false;
    }

    void titles()
    {
        QFETCH(QString, title);
        QFETCH(bool, refused);
        QCOMPARE(titleLooksPrivate(title), refused);
    }

    void scaling_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("frame");
        // The longer side is brought down to 1440 and the other side is scaled in proportion. For
        // 1700x1000, 1000 * 1440 / 1700 = 847.06 gives 847. Windows whose longer side is already
        // at most 1440 keep their size.
        QTest::newRow("2880x1800") << QSize(2880, 1800) << QSize(1440, 900);
        QTest::newRow("800x600") << QSize(800, 600) << QSize(800, 600);
        QTest::newRow("1000x3000") << QSize(1000, 3000) << QSize(480, 1440);
        QTest::newRow("1700x1000") << QSize(1700, 1000) << QSize(1440, 847);
        QTest::newRow("1440x1440") << QSize(1440, 1440) << QSize(1440, 1440);
    }

    // The fast scaler equals the plain definition byte for byte: exact multiples, odd sizes, one
    // pixel, no scaling at all, and sums too large for 32 bits.
    void areaAverage_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<bool>("white"); // every byte 255 (the largest sums), else noise
        QTest::newRow("2880x1800 to 1440x900") << QSize(2880, 1800) << QSize(1440, 900) << false;
        QTest::newRow("1700x1000 to 1440x847") << QSize(1700, 1000) << QSize(1440, 847) << false;
        QTest::newRow("1000x3000 to 480x1440") << QSize(1000, 3000) << QSize(480, 1440) << false;
        QTest::newRow("2881x1801 to 1440x900") << QSize(2881, 1801) << QSize(1440, 900) << false;
        QTest::newRow("2881x1801 white") << QSize(2881, 1801) << QSize(1440, 900) << true;
        // "Halves" are exact two-to-one cases, where each target pixel covers whole source pixels.
        QTest::newRow("14x6 to 7x3 (halves, odd width)") << QSize(14, 6) << QSize(7, 3) << false;
        QTest::newRow("30x4 to 15x2 (halves, eight and seven)") << QSize(30, 4) << QSize(15, 2) << false;
        QTest::newRow("32x2 to 16x1 (halves, eight and eight)") << QSize(32, 2) << QSize(16, 1) << true;
        QTest::newRow("2x2 to 1x1 (halves)") << QSize(2, 2) << QSize(1, 1) << false;
        QTest::newRow("10x2 to 5x1 white") << QSize(10, 2) << QSize(5, 1) << true;
        QTest::newRow("7x5 to 3x2") << QSize(7, 5) << QSize(3, 2) << false;
        QTest::newRow("3x3 to 2x2") << QSize(3, 3) << QSize(2, 2) << false;
        QTest::newRow("5x1 to 1x1") << QSize(5, 1) << QSize(1, 1) << false;
        QTest::newRow("1x7 to 1x3") << QSize(1, 7) << QSize(1, 3) << false;
        QTest::newRow("one pixel") << QSize(1, 1) << QSize(1, 1) << false;
        QTest::newRow("800x600 unscaled") << QSize(800, 600) << QSize(800, 600) << false;
        // For 40009x421 all white, one target pixel's channel sum is 40009 * 421 * 255 =
        // 4,295,166,195, just above 2^32 = 4,294,967,296.
        QTest::newRow("sums beyond 32 bits") << QSize(40009, 421) << QSize(1440, 15) << true;
        QTest::newRow("sums beyond 32 bits, noise") << QSize(40009, 421) << QSize(1440, 15) << false;
    }

    void areaAverage()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(bool, white);
        // The fixed seed 11 makes the noise the same on every run. The noise fills all four bytes,
        // the unused top byte included.
        QImage image(source, QImage::Format_RGB32);
        QRandomGenerator random(11);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = white ? 0xffffffffu : random.generate();
        }
        QImage storage;
        // The same storage object goes to viewOf here and in both later calls.
        const QImage fast = scaleAreaAverage(viewOf(image, storage), target);
        const QImage expected = referenceAreaAverage(image, target);
        QCOMPARE(fast.size(), target);
        QCOMPARE(fast.format(), QImage::Format_RGBX8888);
        // Only width * 4 bytes of each row are compared, so any padding after the last pixel is
        // left out.
        for (int y = 0; y < target.height(); ++y)
            QVERIFY2(std::memcmp(fast.constScanLine(y), expected.constScanLine(y),
                                 std::size_t(target.width()) * 4) == 0,
                     qPrintable(QStringLiteral("row %1").arg(y)));
        // The unused fourth byte of the source plays no part.
        for (int y = 0; y < image.height(); ++y) {
            // XOR with 0xff000000 flips only the top byte of each Format_RGB32 pixel, which holds
            // no colour.
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] ^= 0xff000000u;
        }
        // The whole image must equal the first result, not just match it row by row.
        QVERIFY(scaleAreaAverage(viewOf(image, storage), target) == fast);
        // Nor does the source's byte order.
        QVERIFY(scaleAreaAverage(viewOf(image.convertToFormat(QImage::Format_RGBX8888), storage), target) ==
                fast);
    }

    // The decoded JPEG has the frame size and fits the byte limit.
    void scaling()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, frame);
        // A flat colour keeps the JPEG small and makes the expected pixel known.
        QImage image(window, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 160));
        const auto jpeg = encodeJpeg(scaleForFrame(image));
        QVERIFY(jpeg);
        // 524288 bytes is the 512 KiB limit.
        QVERIFY(jpeg->size() > 0 && jpeg->size() <= 524288);
        const auto decoded = test::decodeJpeg(*jpeg);
        QCOMPARE(QSize(decoded.width, decoded.height), frame);
        // An area average of one colour is that colour.
        const unsigned pixel = decoded.pixel(decoded.width / 2, decoded.height / 2);
        QVERIFY2(qAbs(int(pixel >> 16) - 40) < 4 && qAbs(int((pixel >> 8) & 0xff) - 90) < 4 &&
                     qAbs(int(pixel & 0xff) - 160) < 4,
                 qPrintable(QString::number(pixel, 16)));
    }

    // The first noise rows of each image are white noise, the rest one flat colour: the more noise,
    // the further down the ladder the first encoding that fits 512 KiB. The answer is exactly that
    // encoding; quality 0 means none fits.
    void qualityLadder_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("noiseRows");
        QTest::addColumn<int>("quality");
        // The ladder steps down by 18, from 84 through 66 and 48 to 30. Each row adds enough noise
        // to push the first fitting step one place lower.
        QTest::newRow("fits at 84") << QSize(1440, 900) << 400 << 84;
        QTest::newRow("fits at 66") << QSize(1440, 900) << 500 << 66;
        QTest::newRow("fits at 48") << QSize(1440, 900) << 800 << 48;
        QTest::newRow("fits at 30") << QSize(1440, 1000) << 1000 << 30;
        QTest::newRow("fits nowhere") << QSize(1440, 1440) << 1440 << 0;
    }

    void qualityLadder()
    {
        QFETCH(QSize, size);
        QFETCH(int, noiseRows);
        QFETCH(int, quality);
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 160));
        QRandomGenerator random(7);
        // The fixed seed 7 repeats the noise on every run, and OR-ing 0xff000000 sets the unused
        // top byte.
        for (int y = 0; y < noiseRows; ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = random.generate() | 0xff000000u;
        }
        // The fixture is what the row says: every higher quality is over the limit.
        for (const int higher : {84, 66, 48, 30}) {
            if (higher == quality)
                break;
            QVERIFY2(referenceJpeg(image, higher).size() > 524288, qPrintable(QString::number(higher)));
        }
        // encodeJpeg is given the image as it is. Every fixture is at most 1440 on each side.
        const auto jpeg = encodeJpeg(image);
        if (quality == 0) {
            QVERIFY(!jpeg);
            return;
        }
        const QByteArray expected = referenceJpeg(image, quality);
        QVERIFY(expected.size() <= 524288);
        QVERIFY(jpeg);
        // The encoder's output must be byte-identical to plain turbojpeg at the first quality that
        // fits.
        QVERIFY(*jpeg == expected);
    }

    void prompt()
    {
        // The three entries cover a real title, a missing one (std::nullopt) and an empty one.
        // Items are numbered from 1 in the form "n. ". A missing title is shown as a fallback
        // word, while an empty one stays empty after the number.
        SelectionPrompt prompt({QStringLiteral("Editor"), std::nullopt, QString()});
        QCOMPARE(prompt.list()->count(), 3);
        QCOMPARE(prompt.list()->itemText(0), QStringLiteral("1. Editor"));
        QCOMPARE(prompt.list()->itemText(1), QStringLiteral("2. 窗口"));
        QCOMPARE(prompt.list()->itemText(2), QStringLiteral("3. "));
        QCOMPARE(prompt.list()->currentIndex(), 0);
        QCOMPARE(prompt.list()->size(), QSize(360, 28));
        QStringList labels;
        // The labels are compared in the order findChildren returns them.
        for (const QLabel *label : prompt.findChildren<QLabel *>())
            labels << label->text();
        QCOMPARE(labels, (QStringList{"选择要发到手机的任务窗口", "该选择只用于当前一轮。"}));
        QCOMPARE(prompt.chooseButton()->text(), QStringLiteral("选择窗口"));
        QCOMPARE(prompt.cancelButton()->text(), QStringLiteral("取消"));
        QVERIFY(prompt.chooseButton()->isDefault());

        // A zero-delay timer fires only once exec() has started its event loop. It picks index 1
        // and clicks choose, so choice() reports 1, counted from zero.
        QTimer::singleShot(0, &prompt, [&] {
            prompt.list()->setCurrentIndex(1);
            prompt.chooseButton()->click();
        });
        prompt.exec();
        QCOMPARE(prompt.choice(), std::optional<int>(1));
        // Cancelling on a second run leaves choice() empty, so the earlier choice of 1 does not
        // carry over.
        QTimer::singleShot(0, &prompt, [&] { prompt.cancelButton()->click(); });
        prompt.exec();
        QCOMPARE(prompt.choice(), std::nullopt);
    }
};

// QTEST_MAIN builds the application object the prompt's widgets need, then runs every private
// slot.
QTEST_MAIN(TaskFrameUnitsTest)
#include "tst_task_frame_units.moc"
