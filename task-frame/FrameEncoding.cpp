#include "task-frame/FrameEncoding.h"

#include "task-frame/JpegWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <numeric>
#include <vector>

namespace veltrano {

namespace {

// The source columns one target column covers, in units where a source pixel is `unit` wide and
// a target pixel `span` wide: the first and last touched in part, those between in full.
struct ColumnSpan {
    int first = 0;
    int last = 0;
    quint32 firstWeight = 0;
    quint32 lastWeight = 0;
};

std::vector<ColumnSpan> columnSpans(int targetWidth, quint32 span, quint32 unit)
{
    std::vector<ColumnSpan> spans(static_cast<std::size_t>(targetWidth));
    for (int x = 0; x < targetWidth; ++x) {
        const quint64 start = quint64(x) * span;
        const quint64 end = start + span;
        ColumnSpan &s = spans[std::size_t(x)];
        s.first = int(start / unit);
        s.last = int((end - 1) / unit);
        s.firstWeight = quint32(std::min<quint64>(end, quint64(s.first + 1) * unit) - start);
        s.lastWeight = s.last > s.first ? quint32(end - quint64(s.last) * unit) : 0;
    }
    return spans;
}

// Whole-row accumulation: one multiply-add per source byte over the row, which the compiler
// vectorises (with AVX2 where the processor has it).
__attribute__((target_clones("avx2", "default"))) void addRow(quint32 *sums, const uchar *row,
                                                              qsizetype count, quint32 weight)
{
    if (weight == 1) {
        for (qsizetype i = 0; i < count; ++i)
            sums[i] += row[i];
    } else {
        for (qsizetype i = 0; i < count; ++i)
            sums[i] += weight * row[i];
    }
}

void addRow(quint64 *sums, const uchar *row, qsizetype count, quint32 weight)
{
    for (qsizetype i = 0; i < count; ++i)
        sums[i] += quint64(weight) * row[i];
}

// floor((sum + area / 2) / area) for a whole row without a division per byte. A shift when the
// area is a power of two; else a single-precision reciprocal estimate, off by at most one either
// way, then one correction each way. Needs sum + area / 2 < 2^31.
__attribute__((target_clones("avx2", "default"))) void divideRow(const quint32 *sums, uchar *out,
                                                                 qsizetype count, quint32 area)
{
    const qint32 half = qint32(area / 2);
    if ((area & (area - 1)) == 0) {
        const int shift = std::countr_zero(area);
        for (qsizetype i = 0; i < count; ++i)
            out[i] = uchar((sums[i] + quint32(half)) >> shift);
        return;
    }
    const float reciprocal = 1.0f / float(area);
    const qint32 divisor = qint32(area);
    for (qsizetype i = 0; i < count; ++i) {
        const qint32 n = qint32(sums[i]) + half;
        qint32 q = qint32(float(n) * reciprocal);
        const qint32 rest = n - q * divisor;
        q += (rest >= divisor) - (rest < 0);
        out[i] = uchar(q);
    }
}

void divideRow(const quint64 *sums, uchar *out, qsizetype count, quint64 area)
{
    for (qsizetype i = 0; i < count; ++i)
        out[i] = uchar((sums[i] + area / 2) / area);
}

// Sums of each source row, weighted by its share of the target row, are gathered over the whole
// row; when a target row is complete, each target column takes its share of those sums, with the
// colour bytes already in the target's order (R, G, B) and an opaque fourth byte.
template <typename Sum, bool swapRedBlue>
bool scaleRows(const PixelView &source, const PixelTarget &target, quint32 spanX, quint32 unitX,
               quint32 spanY, quint32 unitY, const RowWait &awaitRows, const RowsDone &rowsDone, RowBand band)
{
    const int width = target.width;
    const qsizetype rowBytes = qsizetype(source.width) * 4;
    const std::vector<ColumnSpan> spans = columnSpans(width, spanX, unitX);
    const Sum area = Sum(spanX) * spanY;
    const Sum opaque = 255 * area;
    // Column sums of the target row being filled, and of the next one (a source row that
    // straddles two target rows adds its parts to both).
    std::vector<Sum> current(std::size_t(rowBytes), 0);
    std::vector<Sum> next(std::size_t(rowBytes), 0);
    std::vector<Sum> columns(std::size_t(width) * 4, 0);

    int y = band.first;
    // Where the band starts and target row y ends, in vertical units: the band's first source row
    // may begin in the row above, which is not the band's to count.
    const quint64 bandStart = quint64(y) * spanY;
    quint64 rowEnd = bandStart + spanY;
    for (int sourceRow = int(bandStart / unitY); sourceRow < source.height && y < band.end; ++sourceRow) {
        if (awaitRows && !awaitRows(sourceRow + 1))
            return false;
        const uchar *row = source.row(sourceRow);
        const quint64 start = std::max(quint64(sourceRow) * unitY, bandStart);
        const quint64 end = quint64(sourceRow + 1) * unitY;
        if (end <= rowEnd) {
            addRow(current.data(), row, rowBytes, quint32(end - start));
        } else {
            addRow(current.data(), row, rowBytes, quint32(rowEnd - start));
            addRow(next.data(), row, rowBytes, quint32(end - rowEnd));
        }
        if (end < rowEnd)
            continue;

        if (unitX == 1) {
            // Each target column covers spanX whole source columns: four sums at a time.
            using Quad [[gnu::vector_size(4 * sizeof(Sum))]] = Sum;
            const Sum *p = current.data();
            for (int x = 0; x < width; ++x) {
                Quad value{};
                for (quint32 t = 0; t < spanX; ++t, p += 4) {
                    Quad sums;
                    std::memcpy(&sums, p, sizeof sums);
                    value += sums;
                }
                Quad column = swapRedBlue ? Quad{value[2], value[1], value[0], opaque}
                                          : Quad{value[0], value[1], value[2], opaque};
                std::memcpy(columns.data() + qsizetype(x) * 4, &column, sizeof column);
            }
        }
        for (int x = 0; unitX != 1 && x < width; ++x) {
            const ColumnSpan &s = spans[std::size_t(x)];
            const Sum *first = current.data() + qsizetype(s.first) * 4;
            const Sum *last = current.data() + qsizetype(s.last) * 4;
            Sum middle[4] = {0, 0, 0, 0};
            for (const Sum *p = first + 4; p < last; p += 4) {
                for (int c = 0; c < 4; ++c)
                    middle[c] += p[c];
            }
            Sum value[4];
            for (int c = 0; c < 4; ++c)
                value[c] =
                    Sum(s.firstWeight) * first[c] + Sum(unitX) * middle[c] + Sum(s.lastWeight) * last[c];
            Sum *column = columns.data() + qsizetype(x) * 4;
            column[0] = value[swapRedBlue ? 2 : 0];
            column[1] = value[1];
            column[2] = value[swapRedBlue ? 0 : 2];
            column[3] = opaque;
        }
        divideRow(columns.data(), target.bits + qsizetype(y) * target.stride, qsizetype(width) * 4, area);
        current.swap(next);
        std::fill(next.begin(), next.end(), Sum(0));
        ++y;
        rowEnd += spanY;
        if (rowsDone)
            rowsDone(y);
    }
    return true;
}

// The commonest case, a window twice the frame size: each target pixel is the rounded mean of a
// 2 x 2 block, the same numbers as the general path, computed in one pass over two source rows,
// four target pixels at a time (a source pixel widened to four 16-bit lanes is one 64-bit lane).
using Bytes16 [[gnu::vector_size(16)]] = quint8;
using Words16 [[gnu::vector_size(32)]] = quint16;
using Longs4 [[gnu::vector_size(32)]] = quint64;
using Ints4 [[gnu::vector_size(16)]] = quint32;

// Only processors without AVX2 take this one (see halveRowAvx2), so it needs no clone of its own;
// clang also refuses target_clones on a template.
template <bool swapRedBlue> void halveRow(const uchar *top, const uchar *bottom, uchar *out, int width)
{
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        Bytes16 upper[2];
        Bytes16 lower[2];
        std::memcpy(upper, top + qsizetype(x) * 8, sizeof upper);
        std::memcpy(lower, bottom + qsizetype(x) * 8, sizeof lower);
        const Longs4 left =
            Longs4(__builtin_convertvector(upper[0], Words16) + __builtin_convertvector(lower[0], Words16));
        const Longs4 right =
            Longs4(__builtin_convertvector(upper[1], Words16) + __builtin_convertvector(lower[1], Words16));
        const Longs4 even = __builtin_shufflevector(left, right, 0, 2, 4, 6);
        const Longs4 odd = __builtin_shufflevector(left, right, 1, 3, 5, 7);
        const Words16 means = (Words16(even) + Words16(odd) + 2) >> 2;
        Bytes16 bytes = __builtin_convertvector(means, Bytes16);
        if constexpr (swapRedBlue)
            bytes =
                __builtin_shufflevector(bytes, bytes, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        const Ints4 pixels = Ints4(bytes) | 0xff000000u;
        std::memcpy(out + qsizetype(x) * 4, &pixels, sizeof pixels);
    }
    for (; x < width; ++x) {
        const uchar *a = top + qsizetype(x) * 8;
        const uchar *b = bottom + qsizetype(x) * 8;
        uchar *o = out + qsizetype(x) * 4;
        for (int c = 0; c < 3; ++c)
            o[swapRedBlue ? 2 - c : c] = uchar((quint16(a[c]) + a[4 + c] + b[c] + b[4 + c] + 2) >> 2);
        o[3] = 0xff;
    }
}

// The same with AVX2, eight target pixels at a time and fewer steps each: the bytes of a pixel
// pair are first shuffled so that each channel's two bytes lie side by side (already in the
// target's channel order), then one multiply-add by ones sums each pair to 16 bits.
__attribute__((target("avx2"), always_inline)) inline __m256i
pairMeans(const uchar *upper, const uchar *lower, __m256i pairs, __m256i ones, __m256i half)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(upper));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lower));
    const __m256i total = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a, pairs), ones),
                                           _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, pairs), ones));
    return _mm256_srli_epi16(_mm256_add_epi16(total, half), 2);
}

__attribute__((target("avx2"))) void halveRowAvx2(const uchar *top, const uchar *bottom, uchar *out,
                                                  int width, bool swapRedBlue)
{
    const __m256i pairs = swapRedBlue
                              ? _mm256_setr_epi8(2, 6, 1, 5, 0, 4, 3, 7, 10, 14, 9, 13, 8, 12, 11, 15, 2, 6,
                                                 1, 5, 0, 4, 3, 7, 10, 14, 9, 13, 8, 12, 11, 15)
                              : _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4,
                                                 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i half = _mm256_set1_epi16(2);
    const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const qsizetype at = qsizetype(x) * 8;
        // Target pixels 0-1 and 2-3 (one per lane), then 4-5 and 6-7.
        const __m256i first = pairMeans(top + at, bottom + at, pairs, ones, half);
        const __m256i second = pairMeans(top + at + 32, bottom + at + 32, pairs, ones, half);
        // The pack interleaves the lanes: 0-1, 4-5, 2-3, 6-7; the permute puts them in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + qsizetype(x) * 4),
                            _mm256_or_si256(bytes, opaque));
    }
    for (; x < width; ++x) {
        const uchar *a = top + qsizetype(x) * 8;
        const uchar *b = bottom + qsizetype(x) * 8;
        uchar *o = out + qsizetype(x) * 4;
        for (int c = 0; c < 3; ++c)
            o[swapRedBlue ? 2 - c : c] = uchar((quint16(a[c]) + a[4 + c] + b[c] + b[4 + c] + 2) >> 2);
        o[3] = 0xff;
    }
}

template <typename Sum>
bool scaleRows(const PixelView &source, const PixelTarget &target, quint32 spanX, quint32 unitX,
               quint32 spanY, quint32 unitY, const RowWait &awaitRows, const RowsDone &rowsDone, RowBand band)
{
    if (spanX == 2 && unitX == 1 && spanY == 2 && unitY == 1) {
        const bool avx2 = __builtin_cpu_supports("avx2");
        for (int y = band.first; y < band.end; ++y) {
            if (awaitRows && !awaitRows(2 * y + 2))
                return false;
            const uchar *top = source.row(2 * y);
            const uchar *bottom = source.row(2 * y + 1);
            uchar *out = target.bits + qsizetype(y) * target.stride;
            if (avx2)
                halveRowAvx2(top, bottom, out, target.width, source.order == PixelOrder::bgrx);
            else if (source.order == PixelOrder::bgrx)
                halveRow<true>(top, bottom, out, target.width);
            else
                halveRow<false>(top, bottom, out, target.width);
            if (rowsDone)
                rowsDone(y + 1);
        }
        return true;
    }
    if (source.order == PixelOrder::bgrx)
        return scaleRows<Sum, true>(source, target, spanX, unitX, spanY, unitY, awaitRows, rowsDone, band);
    return scaleRows<Sum, false>(source, target, spanX, unitX, spanY, unitY, awaitRows, rowsDone, band);
}

} // namespace

PixelView viewOf(const QImage &image, QImage &storage)
{
    const QImage *pixels = &image;
    PixelOrder order = PixelOrder::rgbx;
    if (image.format() == QImage::Format_RGB32 && Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        order = PixelOrder::bgrx;
    } else if (image.format() != QImage::Format_RGBX8888) {
        storage = image.convertToFormat(QImage::Format_RGBX8888);
        pixels = &storage;
    }
    return PixelView{pixels->constBits(), pixels->width(), pixels->height(), pixels->bytesPerLine(), order};
}

QSize frameSize(QSize size)
{
    const qint64 width = size.width();
    const qint64 height = size.height();
    const qint64 longer = std::max(width, height);
    if (longer <= kMaximumFrameSide)
        return size;
    return QSize(int(width * kMaximumFrameSide / longer), int(height * kMaximumFrameSide / longer));
}

QImage scaleAreaAverage(const PixelView &source, QSize target, const RowWait &awaitRows)
{
    if (target.isEmpty() || target.width() > source.width || target.height() > source.height)
        return {};
    QImage result(target, QImage::Format_RGBX8888);
    if (result.isNull())
        return {};
    const PixelTarget pixels{result.bits(), result.width(), result.height(), result.bytesPerLine()};
    return scaleAreaAverage(source, pixels, awaitRows) ? result : QImage();
}

bool scaleAreaAverage(const PixelView &source, const PixelTarget &target, const RowWait &awaitRows,
                      const RowsDone &rowsDone, RowBand band)
{
    const int width = target.width;
    const int height = target.height;
    if (!source.bits || !target.bits || width <= 0 || height <= 0 || width > source.width ||
        height > source.height)
        return false;
    band.first = std::max(band.first, 0);
    band.end = std::min(band.end, height);
    if (band.first >= band.end)
        return true;
    // In units of 1/gcd of a pixel, a target column spans source.width / g units, a source column
    // width / g units; the same vertically. The largest sum is 255 times their product.
    const quint32 gx = quint32(std::gcd(source.width, width));
    const quint32 gy = quint32(std::gcd(source.height, height));
    const quint32 spanX = quint32(source.width) / gx;
    const quint32 unitX = quint32(width) / gx;
    const quint32 spanY = quint32(source.height) / gy;
    const quint32 unitY = quint32(height) / gy;
    const quint64 area = quint64(spanX) * spanY;
    if (area * 256 <= quint64(std::numeric_limits<qint32>::max()))
        return scaleRows<quint32>(source, target, spanX, unitX, spanY, unitY, awaitRows, rowsDone, band);
    return scaleRows<quint64>(source, target, spanX, unitX, spanY, unitY, awaitRows, rowsDone, band);
}

QImage scaleForFrame(const QImage &image)
{
    const QSize target = frameSize(image.size());
    if (target == image.size())
        return image;
    if (target.isEmpty())
        return {};
    QImage storage;
    return scaleAreaAverage(viewOf(image, storage), target);
}

std::optional<QByteArray> encodeJpeg(const PixelView &pixels, const RowWait &awaitRows)
{
    static constexpr std::array<int, 4> qualities{84, 66, 48, 30};
    for (const int quality : qualities) {
        const JpegOutcome result = writeJpeg(pixels, quality, kMaximumFrameBytes, awaitRows);
        if (result.bytes)
            return result.bytes;
        // Only an encoding over the limit goes down the ladder.
        if (!result.tooLarge)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QByteArray> encodeJpeg(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QImage storage;
    return encodeJpeg(viewOf(image, storage));
}

} // namespace veltrano
