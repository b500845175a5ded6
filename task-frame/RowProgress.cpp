/*
 * Shares a row count, only ever raised, and a finished flag under one mutex. await() wakes on
 * either, so after finish() a count short of `rows` returns false instead of blocking.
 */
#include "task-frame/RowProgress.h"

#include <algorithm>

namespace veltrano {

void RowProgress::publish(int rows)
{
    {
        const std::lock_guard lock(m_mutex);
        m_rows = std::max(m_rows, rows);
    }
    m_changed.notify_all();
}

void RowProgress::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

bool RowProgress::await(int rows, std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, stop, [&] { return m_finished || m_rows >= rows; });
    return m_rows >= rows && !stop.stop_requested();
}

} // namespace veltrano
