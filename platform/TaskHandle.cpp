#include "TaskHandle.h"

#include <typeinfo>

namespace veltrano {

namespace {
// What a maintainer needs to place a failure, without its text (which may quote a server).
QByteArray failureKind(const std::exception &error)
{
    if (const auto *system = dynamic_cast<const SystemError *>(&error))
        return system->domain().toUtf8() + ' ' + QByteArray::number(system->code());
    return typeid(error).name();
}
} // namespace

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
