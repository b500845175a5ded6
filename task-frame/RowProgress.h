#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace veltrano {

// Rows of an image finished by one thread and read by another, top to bottom.
class RowProgress {
public:
    void publish(int rows);
    // No more rows will come (the rest failed, or there is none).
    void finish();
    // True once the first `rows` rows are finished; false when they never will be or on a stop.
    bool await(int rows, std::stop_token stop);

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    int m_rows = 0;
    bool m_finished = false;
};

} // namespace veltrano
