/*
 * Sleep queues a sleeper with its deadline and a sequence number. Advance wakes the queued
 * sleepers one at a time, earliest first, before moving now to the target.
 */
#include "FakeClock.h"

#include "platform/Errors.h"

#include <algorithm>

namespace veltrano::test {

QCoro::Task<void> FakeClock::sleep(Duration duration, std::stop_token token)
{
    if (token.stop_requested())
        throw Cancelled();
    // Zero or negative durations finish at once without queuing, so advance never sees them.
    if (duration <= Duration::zero())
        co_return;
    Suspension suspension(token);
    m_sleepers.push_back({m_now + duration, m_nextOrder++, &suspension});
    // Removes the entry however the wait ends, woken or cancelled, so no sleeper is left pointing
    // at a dead Suspension.
    struct Forget {
        FakeClock *clock;
        Suspension *suspension;
        ~Forget() { clock->forget(suspension); }
    } forget{this, &suspension};
    co_await suspension.wait();
}

void FakeClock::forget(Suspension *suspension)
{
    std::erase_if(m_sleepers, [suspension](const Sleeper &s) { return s.suspension == suspension; });
}

void FakeClock::advance(Duration duration)
{
    const Instant target = m_now + duration;
    for (;;) {
        const auto next =
            std::min_element(m_sleepers.begin(), m_sleepers.end(), [](const Sleeper &a, const Sleeper &b) {
                // Ties on deadline go to the earlier sleep call; for example, two sleeps of 5 ms
                // wake in the order they were made.
                return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
            });
        if (next == m_sleepers.end() || next->deadline > target)
            break;
        m_now = next->deadline;
        Suspension *suspension = next->suspension;
        // Erased before wake, so the iterator is never used after wake, which may resume code that
        // changes m_sleepers.
        m_sleepers.erase(next);
        suspension->wake();
    }
    // Now ends at the target even when no sleeper was due.
    m_now = target;
}

} // namespace veltrano::test
