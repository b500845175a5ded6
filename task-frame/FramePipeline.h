#pragma once

#include "task-frame/FrameEncoding.h"
#include "task-frame/RowProgress.h"

#include <QByteArray>
#include <QImage>

#include <optional>
#include <stop_token>
#include <thread>

namespace veltrano {

// A window image to its frame's JPEG with the scaler and the encoder at work together: the rows
// are read and scaled on the calling thread (where the image's strips arrive; in bands on a few
// threads where the scale is the slower part) and encoded on a thread of the pipeline's own, a
// row group behind, so the encode is not in series with the read and the scale. The source must
// stay readable until the pipeline is gone.
class FramePipeline {
public:
    // `arrival` waits for the source's rows (WindowImage::awaitRows).
    FramePipeline(const PixelView &source, RowWait arrival);
    // Stops the encoder and waits for it (the jthread's end).
    ~FramePipeline() = default;
    FramePipeline(const FramePipeline &) = delete;
    FramePipeline &operator=(const FramePipeline &) = delete;

    // Reads, and scales to frameSize(), every row; false when the read or the scale failed.
    bool read();
    // The JPEG by the quality ladder, once the encoder is done; nothing when it failed, was
    // stopped or no quality fits.
    std::optional<QByteArray> jpeg();

private:
    void encode(std::stop_token stop);

    PixelView m_source;
    RowWait m_arrival;
    QImage m_scaled;
    PixelView m_frame;
    RowProgress m_progress;
    std::optional<QByteArray> m_jpeg;
    // Last: stopped and joined before anything it reads goes.
    std::jthread m_encoder;
};

} // namespace veltrano
