#pragma once

#include "platform/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <optional>
#include <stop_token>

class QSocketNotifier;
class QTimer;

namespace veltrano {

// The JSON-lines control channel to the host service: requests on the child's standard input,
// one {"id", "ok"} reply line per request on its standard output.
//
// Two anonymous pipes of our own carry the traffic, so that a write can fail synchronously and
// the channel decides itself when the stream has ended. The owner of the child process uses it
// like this, all on the main thread:
//
//     auto pipe = std::make_unique<DesktopHostPipe>(clock);   // one pipe per launch
//     command.descriptors = pipe->childDescriptors();   // the child's stdin/stdout
//     co_await child.start(command, token);
//     pipe->startReading();           // a failed launch just drops the pipe
//     ...
//     // when the child exits: pipe->close(), then drop it
//
// Every request ends exactly once: with the reply's "ok", with false on its time-out, on
// close() (end of stream, an unterminated remainder over 16384 bytes, the owner's close when
// the child exits) or on destruction, or with Cancelled when the caller's stop token fires.
// Its waiter resumes from the event loop on a later turn, never inside a call of ours, so a
// completion may send, close or drop the pipe freely. Three cases resume at once instead: the
// caller's stop (it wins until the waiter has resumed, even over an outcome already known),
// the destruction of the pipe (its waiters unwind while they can still tell it is gone), and a
// send that fails before it waits: one on a closed pipe answers false at once. Constructing a
// pipe ignores SIGPIPE for the whole process, so a write to a child that is gone fails with
// EPIPE instead of killing us.
class DesktopHostPipe final : public QObject {
    Q_OBJECT

public:
    using Params = QMap<QString, QString>;

    static constexpr qsizetype kMaxUnterminatedBytes = 16384;
    // Request bytes a child that does not read its input may leave queued before sends fail.
    static constexpr qsizetype kMaxQueuedBytes = 1024 * 1024;

    // Creates both pipes; throws SystemError when the system has no descriptors left. `clock`
    // times the requests and must outlive the pipe.
    explicit DesktopHostPipe(Clock &clock, QObject *parent = nullptr);
    // Fails whatever is still pending with false, like close().
    ~DesktopHostPipe() override;

    DesktopHostPipe(const DesktopHostPipe &) = delete;
    DesktopHostPipe &operator=(const DesktopHostPipe &) = delete;

    // The child ends of the pipes and the numbers the child gets them under (its standard input
    // and output), for ChildCommand::descriptors.
    QList<QPair<int, int>> childDescriptors() const;
    // The child's ends: its standard input (read end) and standard output (write end); -1 once
    // startReading() has handed them over.
    int childStandardInput() const { return m_childInput; }
    int childStandardOutput() const { return m_childOutput; }

    // Called once, right after the child was launched: closes our copies of the child's ends and
    // starts reading replies.
    void startReading();

    // Writes one request and answers its outcome. `params` absent leaves the key out; present,
    // it is written even when empty. Without `timeout` the request waits for its reply or the
    // close. A stopped `token` forgets the request and throws Cancelled.
    QCoro::Task<bool> send(QString command, std::optional<Params> params = std::nullopt,
                           std::optional<Duration> timeout = std::nullopt, std::stop_token token = {});

    // One chunk read from the child's standard output; an empty chunk is the end of the stream.
    // The read path calls it; tests feed chunks directly. Resumes no waiter.
    void receive(const QByteArray &chunk);

    // Ends the channel for good; idempotent. Replies already waiting in the pipe (a child that
    // answered and exited at once) are taken first, so they are not reported as failures.
    void close();

    bool isOpen() const { return m_open; }
    int pendingCount() const { return int(m_pending.size()); }

private:
    struct Request {
        std::optional<bool> outcome;
        bool cancelled = false;
        std::coroutine_handle<> waiter;
        std::stop_source timeoutStop{std::nostopstate}; // a state of its own only with a time-out
    };
    struct Outgoing {
        QString id;
        QByteArray bytes;
        qsizetype written = 0;
    };
    struct Outcome {
        Request *request;
        bool await_ready() const noexcept { return request->outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { request->waiter = handle; }
        bool await_resume() const;
    };

    static QCoro::Task<void> expireAfter(Clock &clock, Duration timeout, std::stop_token token,
                                         QPointer<DesktopHostPipe> pipe, QString id);
    void finish(Request *request, bool ok);
    bool finishPending(const QString &id, bool ok);
    void wakeWaiters();
    // Takes a request whose waiter has not resumed out of every list; false when it has.
    bool forget(const QString &id, Request *request);
    void handleLine(const QByteArray &line);
    bool enqueue(const QString &id, QByteArray bytes);
    void flush();
    void readAvailable();
    void drain();
    void shutDown();
    void stopWriting();

    Clock &m_clock;
    int m_inputWrite = -1; // our end of the child's standard input
    int m_childInput = -1;
    int m_outputRead = -1; // our end of the child's standard output
    int m_childOutput = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_buffer; // an unterminated remainder
    QHash<QString, Request *> m_pending;
    QList<Request *> m_answered;     // ended, waiters to resume on the next turn
    QList<Request *> m_waking;       // being resumed in this turn
    QTimer *m_wakeTimer = nullptr;   // runs while m_answered waits for the next turn
    std::deque<Outgoing> m_outgoing; // request bytes the child has not taken yet
    qsizetype m_outgoingBytes = 0;
    bool m_open = true;
};

} // namespace veltrano
