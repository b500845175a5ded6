#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace veltrano {

// A thread that runs one job at a time, made before the frame is read (and kept for the next
// one): a new thread may wait milliseconds for a processor on a busy machine, and the encoder must
// not start that late.
class FrameWorker {
public:
    using Job = std::function<void(std::stop_token)>;

    FrameWorker();
    // Stops the job that runs (its stop token) and waits for the thread.
    ~FrameWorker();
    FrameWorker(const FrameWorker &) = delete;
    FrameWorker &operator=(const FrameWorker &) = delete;

    // Runs `job` on the worker's thread once the one before it is done. The job must not throw.
    void start(Job job);
    // Asks the job that runs (or waits) to stop, through its token.
    void stopJob();
    // Waits until the job started last is done.
    void wait();

private:
    void serve(std::stop_token stop);

    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    Job m_job;
    bool m_busy = false;
    std::stop_source m_jobStop;
    // Last: stopped and joined before the members it uses go.
    std::jthread m_thread;
};

} // namespace veltrano
