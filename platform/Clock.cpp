#include "Clock.h"

#include "Errors.h"

#include <QTimer>

#include <ctime>
#include <memory>

namespace veltrano {

void Suspension::suspend(std::coroutine_handle<> handle)
{
    m_handle = handle;
    m_callback.emplace(m_token, Waker{this});
}

void Suspension::resume()
{
    m_callback.reset();
    if (m_token.stop_requested())
        throw Cancelled();
}

void Suspension::wake()
{
    if (!m_handle)
        return;
    const auto handle = std::exchange(m_handle, nullptr);
    handle.resume();
}

Clock::Instant SystemClock::now() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return Instant(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

namespace {
struct TimerDisposal {
    void operator()(QTimer *timer) const
    {
        timer->stop();
        timer->disconnect();
        timer->deleteLater(); // we may be inside its timeout signal
    }
};
} // namespace

QCoro::Task<void> SystemClock::sleep(Duration duration, std::stop_token token)
{
    if (token.stop_requested())
        throw Cancelled();
    if (duration <= Duration::zero())
        co_return;
    Suspension suspension(token);
    std::unique_ptr<QTimer, TimerDisposal> timer(new QTimer);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [&suspension] { suspension.wake(); });
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
    timer->start(ms);
    co_await suspension.wait();
}

} // namespace veltrano
