#include "task-frame/FramePipeline.h"

#include "task-frame/BandedScaler.h"

#include <algorithm>
#include <thread>

namespace veltrano {

namespace {

// Rows told to the encoder at a time: one 4:2:0 row of blocks.
constexpr int kPublishedRows = 16;

// Threads for the scale where it is slower than the encoder (any ratio but exactly one half, about
// twice the encode's time on one thread), leaving a core to the encoder and one to the server.
int scalerBands(QSize source, QSize frame)
{
    if (source == frame * 2)
        return 1;
    return std::clamp(int(std::thread::hardware_concurrency()) - 2, 1, 3);
}

} // namespace

FramePipeline::FramePipeline(QSize expected)
    : m_ownWorker(std::make_unique<FrameWorker>()), m_worker(*m_ownWorker)
{
    startEncoder(expected);
}

FramePipeline::FramePipeline(FrameWorker &worker, QSize expected) : m_worker(worker)
{
    startEncoder(expected);
}

FramePipeline::~FramePipeline()
{
    m_worker.stopJob();
    m_worker.wait();
}

void FramePipeline::startEncoder(QSize expected)
{
    const QSize size = frameSize(expected);
    if (!size.isEmpty() && size != expected)
        m_scaled = QImage(size, QImage::Format_RGBX8888);
    m_worker.start([this](std::stop_token stop) { encode(stop); });
    m_encoding = true;
}

void FramePipeline::encode(std::stop_token stop)
{
    // No rows, no frame: m_frame is set before the first are told.
    if (!m_progress.await(1, stop))
        return;
    try {
        m_jpeg = encodeJpeg(m_frame, [&](int rows) { return m_progress.await(rows, stop); });
    } catch (...) {
        m_jpeg.reset();
    }
}

bool FramePipeline::readsRowsOnce(QSize window)
{
    const QSize size = frameSize(window);
    return !size.isEmpty() && size != window && scalerBands(window, size) == 1;
}

bool FramePipeline::read(const PixelView &source, const RowWait &arrival)
{
    const QSize size = frameSize(source.size());
    bool done = false;
    if (source.bits && !size.isEmpty())
        done = size == source.size() ? passOn(source, arrival) : scaleInto(source, arrival, size);
    m_progress.finish();
    return done;
}

bool FramePipeline::scaleInto(const PixelView &source, const RowWait &arrival, QSize size)
{
    if (m_scaled.size() != size)
        m_scaled = QImage(size, QImage::Format_RGBX8888);
    if (m_scaled.isNull())
        return false;
    m_frame = PixelView{m_scaled.constBits(), m_scaled.width(), m_scaled.height(), m_scaled.bytesPerLine(),
                        PixelOrder::rgbx};
    // The image is written through the pointer the encoder reads; constBits() did not detach it.
    const PixelTarget target{const_cast<uchar *>(m_frame.bits), m_frame.width, m_frame.height,
                             m_frame.stride};
    // Told in order, one call at a time: a row group at a time, whatever jumps the bands make.
    int published = 0;
    return BandedScaler::scale(source, target, arrival, scalerBands(source.size(), size), [&](int rows) {
        if (rows >= published + kPublishedRows || rows == m_frame.height) {
            m_progress.publish(rows);
            published = rows;
        }
    });
}

// Already frame-sized: the encoder reads the image itself, strip by strip as it arrives (never
// from a ring: the encoder runs behind the reads that refill it).
bool FramePipeline::passOn(const PixelView &source, const RowWait &arrival)
{
    if (source.ringRows)
        return false;
    m_frame = source;
    for (int rows = 0; rows < m_frame.height;) {
        rows = std::min(rows + kPublishedRows, m_frame.height);
        if (arrival && !arrival(rows))
            return false;
        m_progress.publish(rows);
    }
    return true;
}

std::optional<QByteArray> FramePipeline::jpeg()
{
    if (!m_encoding)
        return std::nullopt;
    m_progress.finish(); // when read() never ran: the encoder must not wait for rows
    m_worker.wait();
    m_encoding = false;
    return std::move(m_jpeg);
}

} // namespace veltrano
