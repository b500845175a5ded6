/*
 * Turns an exception, or a stored exception_ptr, into the one sentence a controller shows, testing
 * AppError, then SystemError, then Cancelled. The pointer forms rethrow so they can reach the
 * reference form or test the type.
 */
#include "ErrorDescription.h"

#include "AppError.h"
#include "platform/Errors.h"

namespace veltrano {

QString describe(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return app->message();
    if (const auto *system = dynamic_cast<const SystemError *>(&error))
        return system->description();
    if (dynamic_cast<const Cancelled *>(&error))
        return QStringLiteral("操作已取消。");
    return QStringLiteral("发生意外错误。");
}

QString describe(std::exception_ptr error)
{
    // A null pointer and a non-std exception both get the generic sentence.
    if (!error)
        return QStringLiteral("发生意外错误。");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("发生意外错误。");
    }
}

bool isCancellation(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace veltrano
