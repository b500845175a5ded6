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

FramePipeline::FramePipeline(const PixelView &source, RowWait arrival)
    : m_source(source), m_arrival(std::move(arrival))
{
    const QSize size = frameSize(source.size());
    if (size != source.size() && !size.isEmpty())
        m_scaled = QImage(size, QImage::Format_RGBX8888);
    if (!m_scaled.isNull())
        m_frame = PixelView{m_scaled.constBits(), m_scaled.width(), m_scaled.height(),
                            m_scaled.bytesPerLine(), PixelOrder::rgbx};
    else if (size == source.size())
        m_frame = source;
    if (m_frame.bits)
        m_encoder = std::jthread([this](std::stop_token stop) { encode(stop); });
}

void FramePipeline::encode(std::stop_token stop)
{
    try {
        m_jpeg = encodeJpeg(m_frame, [&](int rows) { return m_progress.await(rows, stop); });
    } catch (...) {
        m_jpeg.reset();
    }
}

bool FramePipeline::read()
{
    bool done = false;
    if (!m_scaled.isNull()) {
        // The image is written through the pointer the encoder reads; constBits() did not detach it.
        const PixelTarget target{const_cast<uchar *>(m_frame.bits), m_frame.width, m_frame.height,
                                 m_frame.stride};
        // Told in order, one call at a time: a row group at a time, whatever jumps the bands make.
        int published = 0;
        done = BandedScaler::scale(m_source, target, m_arrival, scalerBands(m_source.size(), m_frame.size()),
                                   [&](int rows) {
                                       if (rows >= published + kPublishedRows || rows == m_frame.height) {
                                           m_progress.publish(rows);
                                           published = rows;
                                       }
                                   });
    } else if (m_frame.bits) {
        // Already frame-sized: the encoder reads the image itself, strip by strip as it arrives.
        done = true;
        for (int rows = 0; done && rows < m_frame.height;) {
            rows = std::min(rows + kPublishedRows, m_frame.height);
            done = !m_arrival || m_arrival(rows);
            if (done)
                m_progress.publish(rows);
        }
    }
    m_progress.finish();
    return done;
}

std::optional<QByteArray> FramePipeline::jpeg()
{
    if (!m_encoder.joinable())
        return std::nullopt;
    m_progress.finish(); // when read() never ran: the encoder must not wait for rows
    m_encoder.join();
    return std::move(m_jpeg);
}

} // namespace veltrano
