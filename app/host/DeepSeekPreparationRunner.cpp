#include "DeepSeekPreparationRunner.h"

#include "DeepSeekPluginInstallation.h"
#include "HostLogging.h"
#include "platform/ChildProcess.h"
#include "platform/Errors.h"
#include "platform/JsonParser.h"
#include "shared/AppError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace veltrano {

namespace {

// The reply is one small object; this only bounds what a broken script can make us keep.
constexpr qsizetype kReplyBytes = 64 * 1024;

// What a detached scan hands to the pass that waits for it.
struct ScanResult {
    std::optional<std::set<DeepSeekProfile>> profiles;
    Suspension *waiter = nullptr;
};

QCoro::Task<void> feedScan(std::shared_ptr<ScanResult> result)
{
    auto profiles = co_await DeepSeekPluginInstallation::activeProfiles();
    result->profiles = std::move(profiles);
    if (result->waiter)
        result->waiter->wake();
}

} // namespace

QString toString(DeepSeekDesktopUpdateState state)
{
    switch (state) {
    case DeepSeekDesktopUpdateState::current: return QStringLiteral("current");
    case DeepSeekDesktopUpdateState::updated: return QStringLiteral("updated");
    case DeepSeekDesktopUpdateState::deferred: return QStringLiteral("deferred");
    case DeepSeekDesktopUpdateState::setup: return QStringLiteral("setup");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<DeepSeekDesktopUpdateState> deepSeekDesktopUpdateStateFromString(const QString &text)
{
    for (const auto state : {DeepSeekDesktopUpdateState::current, DeepSeekDesktopUpdateState::updated,
                             DeepSeekDesktopUpdateState::deferred, DeepSeekDesktopUpdateState::setup}) {
        if (toString(state) == text)
            return state;
    }
    return std::nullopt;
}

DeepSeekPreparationRunner::DeepSeekPreparationRunner(Clock &clock)
    : m_clock(clock), m_context(std::make_unique<QObject>())
{
}

// The tasks unwind at their waits as their handles go; the context takes the queued ends along.
DeepSeekPreparationRunner::~DeepSeekPreparationRunner() = default;

void DeepSeekPreparationRunner::start(Pass pass, std::function<void(bool)> ended)
{
    Q_ASSERT(!m_running);
    m_running = true;
    ++m_passesStarted;
    m_pass.start([this, pass = std::move(pass), ended = std::move(ended)](std::stop_token token) mutable {
        return runPass(std::move(pass), std::move(ended), std::move(token));
    });
}

QCoro::Task<void> DeepSeekPreparationRunner::runPass(Pass pass, std::function<void(bool)> ended,
                                                     std::stop_token token)
{
    // A cancelled pass returns only once the children it ended are gone, which may be after we are.
    const QPointer<QObject> alive(m_context.get());
    bool again = false;
    try {
        co_await nextTurn(token);
        again = co_await pass(token);
    } catch (const Cancelled &) {
        again = false;
    } catch (const std::exception &error) {
        qCWarning(hostLog, "DeepSeek preparation pass failed: %s", failureKind(error).constData());
        again = false;
    } catch (...) {
        qCWarning(hostLog, "DeepSeek preparation pass failed with an unknown error");
        again = false;
    }
    if (!alive)
        co_return;
    // Reported from the event loop, after this task has ended, so that `ended` may start the
    // next pass; dropped when the runner is gone by then.
    QTimer::singleShot(0, m_context.get(),
                       [this, again, ended = std::move(ended)] { passReturned(again, ended); });
}

void DeepSeekPreparationRunner::passReturned(bool again, const std::function<void(bool)> &ended)
{
    m_running = false;
    for (Suspension *waiter : std::exchange(m_idleWaiters, {}))
        waiter->wake();
    ended(again);
}

void DeepSeekPreparationRunner::cancel()
{
    m_pass.cancel();
}

QCoro::Task<void> DeepSeekPreparationRunner::whenIdle(std::stop_token token)
{
    if (!m_running)
        co_return;
    Suspension suspension(token);
    m_idleWaiters.push_back(&suspension);
    struct Forget {
        std::vector<Suspension *> &waiters;
        Suspension *suspension;
        ~Forget() { std::erase(waiters, suspension); }
    } forget{m_idleWaiters, &suspension};
    co_await suspension.wait();
}

void DeepSeekPreparationRunner::startFollowUp(std::function<void()> due)
{
    m_followUp.start([this, due = std::move(due)](std::stop_token token) mutable {
        return runFollowUp(std::move(due), std::move(token));
    });
}

QCoro::Task<void> DeepSeekPreparationRunner::runFollowUp(std::function<void()> due, std::stop_token token)
{
    co_await m_clock.sleep(kFollowUpDelay, token);
    if (token.stop_requested())
        co_return;
    due();
}

void DeepSeekPreparationRunner::cancelFollowUp()
{
    m_followUp.cancel();
}

std::optional<Clock::Instant> DeepSeekPreparationRunner::updateRetryAfter(const QString &home) const
{
    const auto found = m_updateRetryAfter.find(home);
    if (found == m_updateRetryAfter.end())
        return std::nullopt;
    return found->second;
}

DeepSeekDesktopUpdateState DeepSeekPreparationRunner::decodeUpdateReply(const QByteArray &output)
{
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(output, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw SystemError::decoding(QStringLiteral("无法读取 DeepSeek 桌面插件更新的结果。"));
    const QJsonValue state = document.object().value(QLatin1String("state"));
    const auto decoded =
        state.isString() ? deepSeekDesktopUpdateStateFromString(state.toString()) : std::nullopt;
    if (!decoded)
        throw SystemError::decoding(QStringLiteral("无法读取 DeepSeek 桌面插件更新的结果。"));
    return *decoded;
}

QCoro::Task<DeepSeekDesktopUpdateState>
DeepSeekPreparationRunner::updateRunningDesktop(QString node, QString script, QString home,
                                                QString stateDirectory, QProcessEnvironment environment,
                                                std::stop_token token)
{
    ChildCommand command;
    command.program = std::move(node);
    command.arguments = {
        std::move(script), QStringLiteral("update-desktop-plugin"), QStringLiteral("--home"),
        std::move(home),   QStringLiteral("--state-dir"),           std::move(stateDirectory)};
    command.environment = std::move(environment);
    command.outputLimit = kReplyBytes;
    command.errorLimit = 0; // the null device
    command.stopAwaitsExit = true;
    if (token.stop_requested())
        throw Cancelled();
    Clock &clock = m_clock;    // we may be gone once a stop has ended the child
    ChildProcess child(clock); // ends the child's group on every way out
    co_await child.start(std::move(command), token);
    const Clock::Instant deadline = clock.now() + kUpdateLimit;
    bool cancelled = false;
    try {
        while (!child.exit() && clock.now() < deadline)
            co_await clock.sleep(kUpdatePoll, token);
    } catch (const Cancelled &) {
        cancelled = true;
    }
    // A stop or the deadline is reported once the child is gone: the next pass may ask again.
    if (!child.exit())
        co_await child.endAndWait();
    if (cancelled || token.stop_requested())
        throw Cancelled();
    if (!child.exit() || !child.exit()->succeeded())
        throw AppError(QStringLiteral("DeepSeek 桌面插件更新未完成。"));
    co_return decodeUpdateReply(child.exit()->output);
}

QCoro::Task<std::set<DeepSeekProfile>> DeepSeekPreparationRunner::activeProfiles(std::stop_token token)
{
    if (token.stop_requested())
        throw Cancelled();
    const auto result = std::make_shared<ScanResult>();
    feedScan(result); // lives on by itself until the scan is done
    if (!result->profiles) {
        Suspension suspension(token);
        result->waiter = &suspension;
        struct Forget {
            ScanResult *result;
            ~Forget() { result->waiter = nullptr; }
        } forget{result.get()};
        co_await suspension.wait();
    } else {
        // A scan that was done before we looked still answers on a later turn, so that what the
        // caller does next never happens inside the call that asked.
        co_await nextTurn(token);
    }
    co_return *result->profiles;
}

} // namespace veltrano
