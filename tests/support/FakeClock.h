#pragma once

#include "platform/Clock.h"

#include <vector>

namespace veltrano::test {

// A clock that moves only when the test advances it. Sleepers wake in deadline order, each seeing
// now() equal to its own deadline.
class FakeClock final : public Clock {
public:
    Instant now() const override { return m_now; }
    QCoro::Task<void> sleep(Duration duration, std::stop_token token) override;

    void advance(Duration duration);
    int sleepers() const { return int(m_sleepers.size()); }

private:
    struct Sleeper {
        Instant deadline;
        quint64 order;
        Suspension *suspension;
    };

    void forget(Suspension *suspension);

    Instant m_now{};
    quint64 m_nextOrder = 0;
    std::vector<Sleeper> m_sleepers;
};

} // namespace veltrano::test
