/*
 * Runs jobs one at a time on a thread made when the worker is constructed. start() first waits out
 * the previous job, then stores the next one with a fresh stop source and sets m_busy. serve()
 * takes the job under the mutex and runs it unlocked, then clears m_busy and notifies, which is
 * what wait() blocks on.
 */
#include "task-frame/FrameWorker.h"

namespace veltrano {

FrameWorker::FrameWorker() : m_thread([this](std::stop_token stop) { serve(stop); }) {}

FrameWorker::~FrameWorker()
{
    stopJob();
}

void FrameWorker::start(Job job)
{
    wait();
    {
        const std::lock_guard lock(m_mutex);
        m_job = std::move(job);
        // A new source for each job, so a stop asked of the previous job does not reach this one.
        m_jobStop = std::stop_source();
        m_busy = true;
    }
    m_changed.notify_all();
}

void FrameWorker::stopJob()
{
    const std::lock_guard lock(m_mutex);
    m_jobStop.request_stop();
}

void FrameWorker::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_busy; });
}

void FrameWorker::serve(std::stop_token stop)
{
    // The thread's own stop also stops the job that runs.
    const std::stop_callback stopJobToo(stop, [this] { stopJob(); });
    for (;;) {
        Job job;
        std::stop_token jobStop;
        {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait(lock, stop, [&] { return m_busy; }))
                return;
            job = std::move(m_job);
            if (stop.stop_requested())
                m_jobStop.request_stop();
            jobStop = m_jobStop.get_token();
        }
        job(jobStop);
        {
            const std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_changed.notify_all();
    }
}

} // namespace veltrano
