/*
 * Simulates login-agent registration in memory. A status query brings an outdated enabled
 * registration in line, counting an update and optionally taking time on the clock. Register and
 * unregister count each call and then either throw or set current.
 */
#include "FakeLoginAgentService.h"

#include "platform/Errors.h"

namespace veltrano::test {

QCoro::Task<LoginAgentService::Status> FakeLoginAgentService::status(std::stop_token token)
{
    if (current == Status::enabled && outdated) {
        ++updates;
        if (clock && registerTakes > Duration::zero())
            co_await clock->sleep(registerTakes, token);
        outdated = false;
    }
    co_return current;
}

QCoro::Task<void> FakeLoginAgentService::registerAgent(std::stop_token token)
{
    ++registrations;
    if (clock && registerTakes > Duration::zero())
        co_await clock->sleep(registerTakes, token);
    // The failure comes only after the simulated delay.
    if (registerFails) {
        if (statusAfterFailure)
            current = *statusAfterFailure;
        throw SystemError(QStringLiteral("fake"), 1, QStringLiteral("注册失败"));
    }
    // A successful registration also clears outdated.
    current = statusAfterRegister;
    outdated = false;
    co_return;
}

QCoro::Task<void> FakeLoginAgentService::unregisterAgent(std::stop_token)
{
    ++unregistrations;
    if (unregisterFails)
        throw SystemError(QStringLiteral("fake"), 1, QStringLiteral("注销失败"));
    current = Status::notRegistered;
    co_return;
}

} // namespace veltrano::test
