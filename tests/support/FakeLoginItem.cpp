/*
 * Changes the in-memory login item synchronously. Each call counts itself, then on a configured
 * failure moves to statusAfterFailure when one is set and throws; otherwise it sets the new
 * status.
 */
#include "FakeLoginItem.h"

#include "platform/Errors.h"

namespace veltrano::test {

void FakeLoginItem::registerItem()
{
    ++registrations;
    if (registerFails) {
        if (statusAfterFailure)
            current = *statusAfterFailure;
        throw SystemError(QStringLiteral("fake"), 1, QStringLiteral("系统拒绝了登录项。"));
    }
    current = statusAfterRegister;
}

void FakeLoginItem::unregisterItem()
{
    ++unregistrations;
    // A failed removal can move the status too, using the same statusAfterFailure.
    if (unregisterFails) {
        if (statusAfterFailure)
            current = *statusAfterFailure;
        throw SystemError(QStringLiteral("fake"), 2, QStringLiteral("系统无法移除登录项。"));
    }
    current = Status::notRegistered;
}

} // namespace veltrano::test
