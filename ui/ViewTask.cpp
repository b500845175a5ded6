#include "ui/ViewTask.h"

#include "ui/UiLog.h"

namespace veltrano::ui::detail {

void reportViewTaskFailure(const std::exception &error)
{
    qCWarning(uiLog, "a view's task failed: %s", failureKind(error).constData());
}

void reportUnknownViewTaskFailure()
{
    qCWarning(uiLog, "a view's task failed with an unknown error");
}

QCoro::Task<void> finish(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const Cancelled &) {
    } catch (const std::exception &error) {
        reportViewTaskFailure(error);
    } catch (...) {
        reportUnknownViewTaskFailure();
    }
}

} // namespace veltrano::ui::detail
