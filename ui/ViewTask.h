#pragma once

#include "platform/Errors.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>

namespace veltrano::ui {

namespace detail {

// Logged to "veltrano.ui" by kind only (the text may quote a server); the view's task ends there.
void reportViewTaskFailure(const std::exception &error);
void reportUnknownViewTaskFailure();
QCoro::Task<void> finish(QCoro::Task<void> task);

template <typename T>
QCoro::Task<void> deliver(QCoro::Task<T> task, QPointer<QObject> context, std::function<void(T)> apply)
{
    try {
        T result = co_await std::move(task);
        if (context && apply)
            apply(std::move(result));
    } catch (const Cancelled &) {
    } catch (const std::exception &error) {
        reportViewTaskFailure(error);
    } catch (...) {
        reportUnknownViewTaskFailure();
    }
}

} // namespace detail

// Runs an operation that a view started and outlives it: the result reaches `apply` only while
// `context` exists, so a task never writes into a view that has gone. The operations the views call
// publish their own failures; anything thrown anyway is logged, never lost.
template <typename T> void runViewTask(QCoro::Task<T> task, QObject *context, std::function<void(T)> apply)
{
    detail::deliver<T>(std::move(task), QPointer<QObject>(context), std::move(apply));
}

inline void runViewTask(QCoro::Task<void> task)
{
    detail::finish(std::move(task));
}

} // namespace veltrano::ui
