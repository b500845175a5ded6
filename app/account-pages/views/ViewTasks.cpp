/*
 * Non-template view task helpers: logging unexpected failures under veltrano.accountpages and
 * following tasks that give no result.
 */
#include "app/account-pages/views/ViewTasks.h"

#include "platform/Logging.h"

namespace veltrano {

VELTRANO_LOGGING_CATEGORY(accountPagesLog, "veltrano.accountpages")

namespace detail {

void reportTaskFailure(const std::exception &error)
{
    qCWarning(accountPagesLog) << "an account operation failed unexpectedly:" << error.what();
}

QCoro::Task<void> followTask(QCoro::Task<void> task)
{
    // Cancelled ends the task without logging; exceptions outside std::exception still propagate.
    try {
        co_await std::move(task);
    } catch (const Cancelled &) {
    } catch (const std::exception &error) {
        reportTaskFailure(error);
    }
}

} // namespace detail

} // namespace veltrano
