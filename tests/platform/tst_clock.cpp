/*
 * Tests the clock's cancellable sleep through the sleeper coroutine, which logs either a wake or a
 * cancellation. It runs against both the real SystemClock and test::FakeClock. The real clock is
 * checked for elapsed time and for unwinding inside request_stop(). The fake clock's time moves
 * only through advance(), and it is checked for deadline order and for its count of pending
 * sleepers. The last test drives TaskHandle, where a restart and the handle's destruction are each
 * expected to stop the running task's token.
 */
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/TaskHandle.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTest>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

// Sleeps, then records what happened.
QCoro::Task<void> sleeper(Clock &clock, Duration duration, std::stop_token token, QStringList &log,
                          QString name)
{
    // Cancellation arrives as a Cancelled exception from sleep(). Catching it here lets a stopped
    // sleeper still finish normally, so each task logs exactly one line.
    try {
        co_await clock.sleep(duration, token);
        log.append(name + QStringLiteral(" woke"));
    } catch (const Cancelled &) {
        log.append(name + QStringLiteral(" cancelled"));
    }
}

} // namespace

class ClockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void systemSleepWakesAfterItsDuration();
    void systemSleepCancelsAtOnce();
    void alreadyStoppedTokenThrowsWithoutWaiting();
    void fakeClockWakesInDeadlineOrder();
    void taskHandleCancelsOnRestartAndDestruction();
};

void ClockTest::systemSleepWakesAfterItsDuration()
{
    SystemClock clock;
    QStringList log;
    std::stop_source stop;
    const auto before = clock.now();
    // The coroutine runs until its first suspension and then returns, so the log stays empty until
    // the task is driven to completion.
    auto task = sleeper(clock, 30ms, stop.get_token(), log, QStringLiteral("a"));
    QVERIFY(log.isEmpty());
    QVERIFY(test::finishes(task));
    QCOMPARE(log, QStringList{QStringLiteral("a woke")});
    // Only a lower bound is checked: a timer may fire late but must not fire before 30ms have
    // passed.
    QVERIFY(clock.now() - before >= 30ms);
}

void ClockTest::systemSleepCancelsAtOnce()
{
    SystemClock clock;
    QStringList log;
    std::stop_source stop;
    auto task = sleeper(clock, 1h, stop.get_token(), log, QStringLiteral("a"));
    stop.request_stop();
    // The waiter unwinds inside request_stop(), before any event is processed.
    QCOMPARE(log, QStringList{QStringLiteral("a cancelled")});
    QVERIFY(task.isReady());
    QCoreApplication::processEvents(); // the disposed timer must not fire into a finished task
}

void ClockTest::alreadyStoppedTokenThrowsWithoutWaiting()
{
    test::FakeClock clock;
    QStringList log;
    std::stop_source stop;
    stop.request_stop();
    auto task = sleeper(clock, 1s, stop.get_token(), log, QStringLiteral("a"));
    QCOMPARE(log, QStringList{QStringLiteral("a cancelled")});
    // With the token already stopped, sleep() throws before registering, so the fake clock never
    // counts this sleeper.
    QCOMPARE(clock.sleepers(), 0);
}

void ClockTest::fakeClockWakesInDeadlineOrder()
{
    test::FakeClock clock;
    QStringList log;
    std::stop_source stop;
    std::stop_source cancelOnly;
    auto late = sleeper(clock, 3s, stop.get_token(), log, QStringLiteral("late"));
    auto early = sleeper(clock, 1s, stop.get_token(), log, QStringLiteral("early"));
    auto cancelled = sleeper(clock, 2s, cancelOnly.get_token(), log, QStringLiteral("cancelled"));
    // Each pending sleep registers one sleeper. cancelOnly is a separate source so that the 2s
    // sleeper can be stopped alone.
    QCOMPARE(clock.sleepers(), 3);

    // At 999ms none of the deadlines (1s, 2s, 3s) has been reached, so nothing is logged yet.
    clock.advance(999ms);
    QVERIFY(log.isEmpty());
    // Stopping the 2s sleeper removes it from the clock at once, leaving 2.
    cancelOnly.request_stop();
    QCOMPARE(clock.sleepers(), 2);
    // One advance past every deadline wakes the rest in deadline order, so early comes before late
    // even though late was created first.
    clock.advance(5s);
    QCOMPARE(log, (QStringList{QStringLiteral("cancelled cancelled"), QStringLiteral("early woke"),
                               QStringLiteral("late woke")}));
    // Time adds up across advances: 999ms + 5s = 5999ms.
    QCOMPARE(clock.now().time_since_epoch(), Duration(5999ms));
    QCOMPARE(clock.sleepers(), 0);
}

void ClockTest::taskHandleCancelsOnRestartAndDestruction()
{
    test::FakeClock clock;
    QStringList log;
    {
        TaskHandle handle;
        handle.start(
            [&](std::stop_token token) { return sleeper(clock, 10s, token, log, QStringLiteral("first")); });
        QVERIFY(handle.isRunning());
        handle.start(
            [&](std::stop_token token) { return sleeper(clock, 10s, token, log, QStringLiteral("second")); });
        // Restarting stops the first task's token, and that task unwinds before start() returns.
        QCOMPARE(log, QStringList{QStringLiteral("first cancelled")});
    }
    // Leaving the scope destroys the handle, which stops the second task the same way.
    QCOMPARE(log, (QStringList{QStringLiteral("first cancelled"), QStringLiteral("second cancelled")}));
    QCOMPARE(clock.sleepers(), 0);
}

QTEST_GUILESS_MAIN(ClockTest)
#include "tst_clock.moc"
