#pragma once

#include "platform/Errors.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>

namespace veltrano {

namespace detail {

// Logs a failure that the controller did not publish itself (it should not happen).
void reportTaskFailure(const std::exception &error);

// Holds the task in its own frame; the continuation runs only while `context` lives.
template <typename T>
QCoro::Task<void> followTask(QCoro::Task<T> task, QPointer<QObject> context, std::function<void(T)> then)
{
    try {
        T value = co_await std::move(task);
        if (context && then)
            then(std::move(value));
    } catch (const Cancelled &) {
    } catch (const std::exception &error) {
        reportTaskFailure(error);
    }
}

QCoro::Task<void> followTask(QCoro::Task<void> task);

} // namespace detail

// Starts a controller operation from a view without keeping it: the controller publishes the
// outcome. `then` sees the result only while `context` (the view) still exists, so a reply that
// arrives after a sheet closed changes nothing.
template <typename T> void startTask(QCoro::Task<T> task, QObject *context, std::function<void(T)> then)
{
    detail::followTask<T>(std::move(task), QPointer<QObject>(context), std::move(then));
}

inline void startTask(QCoro::Task<void> task)
{
    detail::followTask(std::move(task));
}

} // namespace veltrano
