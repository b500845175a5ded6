#include "task-frame/BandedScaler.h"

#include "task-frame/RowProgress.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrano {

namespace {

// Source rows handed on at a time.
constexpr int kHandedRows = 16;

// The rows finished in each band, and so how far from the top every row is finished.
class BandRows {
public:
    BandRows(std::vector<RowBand> bands, const RowsDone &rowsDone)
        : m_bands(std::move(bands)), m_rowsDone(rowsDone)
    {
        for (const RowBand &band : m_bands)
            m_finished.push_back(band.first);
    }

    void finished(std::size_t band, int rowEnd)
    {
        const std::lock_guard lock(m_mutex);
        m_finished[band] = rowEnd;
        int top = 0;
        for (std::size_t i = 0; i < m_bands.size(); ++i) {
            top = m_finished[i];
            if (m_finished[i] < m_bands[i].end)
                break;
        }
        // Told under the lock, so that the counts arrive in order.
        if (top > m_told && m_rowsDone)
            m_rowsDone(top);
        m_told = std::max(m_told, top);
    }

private:
    std::mutex m_mutex;
    const std::vector<RowBand> m_bands;
    const RowsDone &m_rowsDone;
    std::vector<int> m_finished;
    int m_told = 0;
};

} // namespace

bool BandedScaler::scale(const PixelView &source, const PixelTarget &target, const RowWait &arrival,
                         int bands, const RowsDone &rowsDone)
{
    // A ring holds only the rows about to be read: the bands below the first would wait for rows
    // that come only once the first is done.
    bands = source.ringRows ? 1 : std::clamp(bands, 1, std::max(1, target.height));
    if (bands == 1)
        return scaleAreaAverage(source, target, arrival, rowsDone);
    std::vector<RowBand> split;
    for (int i = 0; i < bands; ++i)
        split.push_back(
            {int(qint64(target.height) * i / bands), int(qint64(target.height) * (i + 1) / bands)});
    RowProgress sourceRows;
    BandRows finished(split, rowsDone);
    std::vector<char> succeeded(split.size(), 0);
    const auto scaleBand = [&](std::size_t band, std::stop_token stop) {
        try {
            succeeded[band] = scaleAreaAverage(
                source, target, [&](int rows) { return sourceRows.await(rows, stop); },
                [&](int rowEnd) { finished.finished(band, rowEnd); }, split[band]);
        } catch (...) {
            succeeded[band] = 0;
        }
    };
    bool arrived = true;
    {
        // Joined below; on any other way out the stop of their end ends the bands waiting for rows.
        std::vector<std::jthread> workers;
        try {
            for (std::size_t band = 0; band < split.size(); ++band)
                workers.emplace_back([&scaleBand, band](std::stop_token stop) { scaleBand(band, stop); });
            for (int rows = 0; arrived && rows < source.height;) {
                rows = std::min(rows + kHandedRows, source.height);
                arrived = !arrival || arrival(rows);
                if (arrived)
                    sourceRows.publish(rows);
            }
        } catch (...) {
            arrived = false;
        }
        // The bands waiting for rows that will not come end now; the others finish their rows.
        sourceRows.finish();
        for (std::jthread &worker : workers)
            worker.join();
    }
    return arrived && std::all_of(succeeded.begin(), succeeded.end(), [](char ok) { return ok != 0; });
}

} // namespace veltrano
