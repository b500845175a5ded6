#pragma once

#include "task-frame/FrameEncoding.h"

#include <QByteArray>

#include <optional>

namespace veltrano {

struct JpegOutcome {
    std::optional<QByteArray> bytes;
    // The encoding passed the byte limit and was given up there.
    bool tooLarge = false;
};

// One JPEG through libjpeg's scanline interface, with libturbojpeg's one-call settings (4:2:0,
// the fast DCT below quality 96, Huffman tables as given) and so the same bytes, but written as
// the rows arrive: each group of rows waits for awaitRows (a no gives nothing). Stops as soon as
// the bytes pass `limit`.
JpegOutcome writeJpeg(const PixelView &pixels, int quality, qsizetype limit, const RowWait &awaitRows = {});

} // namespace veltrano
