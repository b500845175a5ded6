#pragma once

#include "task-frame/FrameEncoding.h"
#include "task-frame/FrameWorker.h"
#include "task-frame/RowProgress.h"

#include <QByteArray>
#include <QImage>

#include <memory>
#include <optional>
#include <stop_token>

namespace veltrano {

// A window image to its frame's JPEG with the scaler and the encoder at work together: the rows
// are read and scaled on the calling thread (where the image's strips arrive; in bands on a few
// threads where the scale is the slower part) and encoded on a worker thread, a row group
// behind, so the encode is not in series with the read and the scale. The encoder starts with the
// pipeline, before the image is read, and waits for the first rows.
class FramePipeline {
public:
    // `expected`, the window's size where known, lets the frame's pixels be allocated now. The
    // encoder runs on `worker`, which must outlive the pipeline, else on a thread of its own.
    explicit FramePipeline(QSize expected = {});
    FramePipeline(FrameWorker &worker, QSize expected);
    // Stops the encoder and waits for it.
    ~FramePipeline();
    FramePipeline(const FramePipeline &) = delete;
    FramePipeline &operator=(const FramePipeline &) = delete;

    // Whether the pipeline reads a window of this size once, top to bottom, on one thread: then
    // its image may come through a ring (see PixelView), else it must be whole.
    static bool readsRowsOnce(QSize window);

    // Reads, and scales to frameSize(), every row of `source`, each once `arrival` allowed it
    // (WindowImage::awaitRows; none: every row is there); false when the read or the scale
    // failed. Once per pipeline; the source must stay readable until the pipeline is gone.
    bool read(const PixelView &source, const RowWait &arrival);
    // The JPEG by the quality ladder, once the encoder is done; nothing when it failed, was
    // stopped, no quality fits or nothing was read.
    std::optional<QByteArray> jpeg();

private:
    void encode(std::stop_token stop);
    void startEncoder(QSize expected);
    bool scaleInto(const PixelView &source, const RowWait &arrival, QSize size);
    bool passOn(const PixelView &source, const RowWait &arrival);

    std::unique_ptr<FrameWorker> m_ownWorker;
    FrameWorker &m_worker;
    QImage m_scaled;
    // Set by read() before the first rows are told: the encoder reads it only after that.
    PixelView m_frame;
    RowProgress m_progress;
    std::optional<QByteArray> m_jpeg;
    bool m_encoding = false;
};

} // namespace veltrano
