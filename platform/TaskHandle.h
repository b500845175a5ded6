#pragma once

#include "Errors.h"
#include "Logging.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

namespace veltrano {

// What becomes of a task's failure: Cancelled ends quietly; anything else is logged to the
// owner's category and, while the task was not cancelled, handed to `onError` (the owner's
// problem text, where it has one).
using TaskErrorHandler = std::function<void(std::exception_ptr)>;

// Awaits `task` and never lets its exception go unseen.
QCoro::Task<void> guardedTask(QCoro::Task<void> task, const QLoggingCategory &category, const char *name,
                              std::stop_token token, TaskErrorHandler onError);

// Owns one running task and the stop source its waits listen to. Starting again or destroying
// the handle cancels the previous task; a cancelled task unwinds at its current wait and must
// check its token after every co_await before it touches its owner.
class TaskHandle {
public:
    // `category` names the owner's layer in the log; `name` the task.
    explicit TaskHandle(const QLoggingCategory &category = platformLog(), const char *name = "task")
        : m_category(&category), m_name(name)
    {
    }
    ~TaskHandle() { cancel(); }
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;

    // `start` receives the stop token and returns the task: `handle.start([this](auto t) { return run(t);
    // })`.
    template <typename Start> void start(Start &&start, TaskErrorHandler onError = {})
    {
        cancel();
        m_source = std::stop_source();
        const std::stop_token token = m_source.get_token();
        m_task.emplace(
            guardedTask(std::forward<Start>(start)(token), *m_category, m_name, token, std::move(onError)));
    }

    void cancel()
    {
        if (m_source.stop_possible())
            m_source.request_stop();
    }

    bool isRunning() const { return m_task && !m_task->isReady(); }

private:
    const QLoggingCategory *m_category;
    const char *m_name;
    std::stop_source m_source{std::nostopstate};
    std::optional<QCoro::Task<void>> m_task;
};

} // namespace veltrano
