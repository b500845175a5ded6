#pragma once

#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>
#include <utility>

namespace veltrano {

// Owns one running task and the stop source its waits listen to. Starting again or destroying
// the handle cancels the previous task; a cancelled task unwinds at its current wait.
class TaskHandle {
public:
    TaskHandle() = default;
    ~TaskHandle() { cancel(); }
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;

    // `start` receives the stop token and returns the task: `handle.start([this](auto t) { return run(t); })`.
    template<typename Start>
    void start(Start &&start)
    {
        cancel();
        m_source = std::stop_source();
        m_task.emplace(std::forward<Start>(start)(m_source.get_token()));
    }

    void cancel()
    {
        if (m_source.stop_possible())
            m_source.request_stop();
    }

    bool isRunning() const { return m_task && !m_task->isReady(); }

private:
    std::stop_source m_source{std::nostopstate};
    std::optional<QCoro::Task<void>> m_task;
};

} // namespace veltrano
