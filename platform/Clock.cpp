/*
 * Implements the waiting primitive and the system clock. A Suspension parks one coroutine until
 * wake() runs, called either from a Qt notifier or timer or from a stop callback on its token, and
 * resume() then throws Cancelled if a stop was requested. SystemClock reads CLOCK_BOOTTIME, and
 * sleep() arms an absolute timerfd on that same clock, watched by a QSocketNotifier that wakes the
 * suspension. nextTurn() uses a zero-length single-shot QTimer the same way to wait one turn of
 * the event loop.
 */
#include "Clock.h"

#include "Errors.h"

#include "FileDescriptor.h"

#include <QSocketNotifier>
#include <QTimer>

#include <ctime>
#include <memory>
#include <sys/timerfd.h>

namespace veltrano {

void Suspension::suspend(std::coroutine_handle<> handle)
{
    // The handle is stored before the callback is registered: if the stop arrived after
    // await_ready, emplace runs the Waker at once, and wake() must already find the handle.
    m_handle = handle;
    m_callback.emplace(m_token, Waker{this});
}

void Suspension::resume()
{
    // Dropping the callback first means a later request_stop can no longer wake a coroutine that
    // has moved on.
    m_callback.reset();
    if (m_token.stop_requested())
        throw Cancelled();
}

void Suspension::wake()
{
    if (!m_handle)
        return;
    // Clearing the handle before resuming makes a second wake, such as a timer and a stop
    // together, do nothing, and nothing touches this object after resume(), which may destroy it.
    const auto handle = std::exchange(m_handle, nullptr);
    handle.resume();
}

SystemClock &SystemClock::instance()
{
    static SystemClock clock; // stateless
    return clock;
}

Clock::Instant SystemClock::now() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return Instant(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

namespace {
struct NotifierDisposal {
    void operator()(QSocketNotifier *notifier) const
    {
        notifier->setEnabled(false);
        notifier->disconnect();
        notifier->deleteLater(); // we may be inside its activated signal
    }
};
} // namespace

QCoro::Task<void> SystemClock::sleep(Duration duration, std::stop_token token)
{
    if (token.stop_requested())
        throw Cancelled();
    if (duration <= Duration::zero())
        co_return;
    // A timer on the clock now() reads, so that a deadline spanning a suspend is not late.
    FileDescriptor timer(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer.isValid())
        throw SystemError::posix(errno, QStringLiteral("无法创建计时器。"));
    const auto deadline = now().time_since_epoch() + duration;
    itimerspec expiry{};
    expiry.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
    // Example: a deadline of 5.25 s gives tv_sec 5 and tv_nsec 250000000.
    expiry.it_value.tv_nsec = (deadline % std::chrono::seconds(1)).count();
    if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &expiry, nullptr) != 0)
        throw SystemError::posix(errno, QStringLiteral("无法设置计时器。"));
    Suspension suspension(token);
    std::unique_ptr<QSocketNotifier, NotifierDisposal> notifier(
        new QSocketNotifier(timer.get(), QSocketNotifier::Read));
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [&suspension] { suspension.wake(); });
    co_await suspension.wait();
}

QCoro::Task<void> nextTurn(std::stop_token token)
{
    Suspension suspension(token);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&suspension] { suspension.wake(); });
    timer.start(0);
    co_await suspension.wait();
}

} // namespace veltrano
