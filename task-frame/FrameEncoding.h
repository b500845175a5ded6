#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>
#include <limits>
#include <optional>

namespace veltrano {

// Longest side of a frame sent to the phone; smaller windows are never enlarged.
inline constexpr int kMaximumFrameSide = 1440;
// Largest JPEG sent, in bytes.
inline constexpr qsizetype kMaximumFrameBytes = 524288;

// Where the three colour bytes of a four-byte pixel lie; the fourth byte is never read.
enum class PixelOrder { bgrx, rgbx };

// Rows a reader of a ring (see PixelView) may still read behind the ones it last waited for: the
// rows before them may already hold later rows.
inline constexpr int kRingReaderRows = 2;

// Pixels owned elsewhere (an X reply, a shared-memory segment, an image): four bytes each, rows
// `stride` bytes apart. Read in place by the scaler and the encoder. With `ringRows`, only that
// many rows are held at once, row y in place y % ringRows, refilled as the reader moves down: one
// reader, top to bottom, reading only the last kRingReaderRows rows it waited for.
struct PixelView {
    const uchar *bits = nullptr;
    int width = 0;
    int height = 0;
    qsizetype stride = 0;
    PixelOrder order = PixelOrder::bgrx;
    int ringRows = 0;

    QSize size() const { return QSize(width, height); }
    const uchar *row(int y) const { return bits + qsizetype(ringRows ? y % ringRows : y) * stride; }
};

// Pixels the scaler writes: four bytes each (R, G, B, then 255), rows `stride` bytes apart.
struct PixelTarget {
    uchar *bits = nullptr;
    int width = 0;
    int height = 0;
    qsizetype stride = 0;
};

// Waits until the first `rows` rows of an image being read are there; a no ends the work.
using RowWait = std::function<bool(int rows)>;
// Told how many rows of the result are finished, after each one.
using RowsDone = std::function<void(int rows)>;

// A view of `image` when its layout allows one (RGB32 on a little-endian machine, RGBX8888),
// else of a converted copy kept in `storage`.
PixelView viewOf(const QImage &image, QImage &storage);

// The frame size for a window of `size` pixels: scale = min(1, 1440 / longer side), each side
// truncated toward zero. Exact integer arithmetic, so 1700 x 1000 gives 1440 x 847.
QSize frameSize(QSize size);

// Exact area average: each target pixel is the mean of the source area it covers, every source
// pixel weighted by the part of it inside, rounded half up; integers only. The target is no
// larger than the source on either side (else a null image). RGBX8888. With `awaitRows`, each
// source row is read only after awaitRows(rows up to and including it) said yes; a no gives a null
// image.
QImage scaleAreaAverage(const PixelView &source, QSize target, const RowWait &awaitRows = {});
// Target rows [first, end): a band. Bands scaled apart, in any order or at once, give the same
// pixels as the whole.
struct RowBand {
    int first = 0;
    int end = std::numeric_limits<int>::max();
};

// The same into pixels the caller owns, telling `rowsDone` the end of each finished row (counted
// from the top of the image); only the rows of `band`. False on a target of another size rule
// (see above) or when awaitRows said no.
bool scaleAreaAverage(const PixelView &source, const PixelTarget &target, const RowWait &awaitRows = {},
                      const RowsDone &rowsDone = {}, RowBand band = {});

// The image resampled to frameSize() by area averaging (the image itself when it already fits).
QImage scaleForFrame(const QImage &image);

// JPEG at quality 84, 66, 48, then 30: the first that fits the byte limit; nothing otherwise.
// With `awaitRows`, each row is encoded only once it is there (the first pass runs behind the rows
// as they arrive); a no gives nothing.
std::optional<QByteArray> encodeJpeg(const PixelView &pixels, const RowWait &awaitRows = {});
std::optional<QByteArray> encodeJpeg(const QImage &image);

} // namespace veltrano
