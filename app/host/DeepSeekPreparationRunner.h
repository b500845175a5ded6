#pragma once

#include "platform/Clock.h"
#include "platform/TaskHandle.h"
#include "shared/DeepSeekProfile.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace veltrano {

// What the running DeepSeek desktop application did when asked to update its plug-in.
enum class DeepSeekDesktopUpdateState { current, updated, deferred, setup };

QString toString(DeepSeekDesktopUpdateState state);
std::optional<DeepSeekDesktopUpdateState> deepSeekDesktopUpdateStateFromString(const QString &text);

// The machinery of the automatic DeepSeek preparation: the one pass task, the follow-up timer,
// the per-home pause after a failed desktop update request, and that request itself. The host
// controller keeps the decisions; callbacks come from the event loop and never after the runner
// is gone. Main thread only.
class DeepSeekPreparationRunner {
public:
    static constexpr Duration kFollowUpDelay = std::chrono::seconds(5);
    static constexpr Duration kUpdateRetryDelay = std::chrono::seconds(30);
    static constexpr Duration kUpdatePoll = std::chrono::milliseconds(100);
    static constexpr Duration kUpdateLimit = std::chrono::seconds(150);

    // One pass: true when it wants to run again later.
    using Pass = std::function<QCoro::Task<bool>(std::stop_token)>;

    // `clock` must outlive the runner.
    explicit DeepSeekPreparationRunner(Clock &clock);
    ~DeepSeekPreparationRunner();
    DeepSeekPreparationRunner(const DeepSeekPreparationRunner &) = delete;
    DeepSeekPreparationRunner &operator=(const DeepSeekPreparationRunner &) = delete;

    // Runs `pass` from the next turn of the event loop; once it has returned, `ended` gets its
    // result (false when it was cancelled or failed) from the event loop. Only while none runs.
    void start(Pass pass, std::function<void(bool again)> ended);
    // From start() until `ended` is called, also after a cancel().
    bool isRunning() const { return m_running; }
    // The running pass ends at its next wait; `ended` still follows.
    void cancel();
    // Resumes once no pass runs; Cancelled when `token` stops first.
    QCoro::Task<void> whenIdle(std::stop_token token);
    int passesStarted() const { return m_passesStarted; }

    // Calls `due` after kFollowUpDelay unless cancelled first; replaces a pending follow-up.
    void startFollowUp(std::function<void()> due);
    void cancelFollowUp();
    bool hasFollowUp() const { return m_followUp.isRunning(); }

    // The instant before which the running desktop application is not asked again for `home`.
    std::optional<Clock::Instant> updateRetryAfter(const QString &home) const;
    void deferUpdate(const QString &home, Clock::Instant until) { m_updateRetryAfter[home] = until; }
    void forgetUpdate(const QString &home) { m_updateRetryAfter.erase(home); }

    // The whole output of "update-desktop-plugin": one object whose "state" is one of the four
    // strings. Throws a decoding SystemError otherwise.
    static DeepSeekDesktopUpdateState decodeUpdateReply(const QByteArray &output);

    // Runs `node script update-desktop-plugin --home <home> --state-dir <stateDirectory>` under
    // `environment`, looking at it every kUpdatePoll, and answers its state. Throws AppError when
    // it overruns kUpdateLimit or exits non-zero, SystemError when it cannot start or its reply is
    // unreadable, Cancelled on stop (nothing started when already stopped). The child is ended on
    // every way out.
    QCoro::Task<DeepSeekDesktopUpdateState> updateRunningDesktop(QString node, QString script, QString home,
                                                                 QString stateDirectory,
                                                                 QProcessEnvironment environment,
                                                                 std::stop_token token);

    // The profiles running DeepSeek Harness programs serve; the scan runs off the main thread,
    // but a stop ends the wait at once.
    static QCoro::Task<std::set<DeepSeekProfile>> activeProfiles(std::stop_token token);

private:
    QCoro::Task<void> runPass(Pass pass, std::function<void(bool)> ended, std::stop_token token);
    QCoro::Task<void> runFollowUp(std::function<void()> due, std::stop_token token);
    void passReturned(bool again, const std::function<void(bool)> &ended);

    Clock &m_clock;
    std::unique_ptr<QObject> m_context; // queued calls of ours; gone with us
    bool m_running = false;
    int m_passesStarted = 0;
    std::map<QString, Clock::Instant> m_updateRetryAfter;
    std::vector<Suspension *> m_idleWaiters; // whenIdle() callers
    TaskHandle m_pass;
    TaskHandle m_followUp;
};

} // namespace veltrano
