#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <optional>
#include <stop_token>

namespace veltrano {

using Duration = std::chrono::nanoseconds;

// The continuous clock every wait and deadline goes through; tests substitute a fake one.
class Clock {
public:
    using duration = Duration;
    using Instant = std::chrono::time_point<Clock, Duration>;

    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // Resumes after `duration`, or throws Cancelled as soon as `token` is stopped.
    virtual QCoro::Task<void> sleep(Duration duration, std::stop_token token) = 0;
};

// CLOCK_BOOTTIME: keeps counting while the machine sleeps, never jumps with the wall clock.
class SystemClock final : public Clock {
public:
    // The one system clock, for code that is handed no clock of its own.
    static SystemClock &instance();

    Instant now() const override;
    QCoro::Task<void> sleep(Duration duration, std::stop_token token) override;
};

// Awaitable that suspends until wake() is called or the token is stopped. A stop resumes the
// coroutine synchronously inside request_stop(), so that an owner that cancels in its destructor
// sees the task unwind while it still exists.
class Suspension {
public:
    explicit Suspension(std::stop_token token) : m_token(std::move(token)) {}
    Suspension(const Suspension &) = delete;
    Suspension &operator=(const Suspension &) = delete;

    struct Awaiter {
        Suspension *suspension;
        bool await_ready() const noexcept { return suspension->m_token.stop_requested(); }
        void await_suspend(std::coroutine_handle<> handle) { suspension->suspend(handle); }
        void await_resume() { suspension->resume(); }
    };
    // co_await suspension.wait();
    Awaiter wait() { return Awaiter{this}; }

    bool isSuspended() const { return static_cast<bool>(m_handle); }
    // Resumes the coroutine once; `this` may be gone when it returns.
    void wake();

private:
    void suspend(std::coroutine_handle<> handle);
    void resume();

    struct Waker {
        Suspension *suspension;
        void operator()() const noexcept { suspension->wake(); }
    };

    std::stop_token m_token;
    std::coroutine_handle<> m_handle;
    std::optional<std::stop_callback<Waker>> m_callback;
};

// Resumes on the next turn of the event loop, so that a task never ends inside the call that
// started it; throws Cancelled when `token` is stopped first.
QCoro::Task<void> nextTurn(std::stop_token token);

} // namespace veltrano
