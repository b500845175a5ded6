/*
 * Awaits a wrapped task and sorts its exception: Cancelled is swallowed quietly, and anything else
 * is logged under the task's name and passed to onError unless a stop was already requested.
 */
#include "TaskHandle.h"

namespace veltrano {

QCoro::Task<void> guardedTask(QCoro::Task<void> task, const QLoggingCategory &category, const char *name,
                              std::stop_token token, TaskErrorHandler onError)
{
    try {
        co_await std::move(task);
    } catch (const Cancelled &) {
    } catch (const std::exception &error) {
        qCWarning(category, "task %s failed: %s", name, failureKind(error).constData());
        if (onError && !token.stop_requested())
            onError(std::current_exception());
    } catch (...) {
        qCWarning(category, "task %s failed with an unknown error", name);
        if (onError && !token.stop_requested())
            onError(std::current_exception());
    }
}

} // namespace veltrano
