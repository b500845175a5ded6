#include "DesktopHostPipe.h"

#include "platform/Errors.h"
#include "platform/JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSocketNotifier>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace veltrano {

namespace {

constexpr int kReadRounds = 16; // reads per wake-up, so a flooding child cannot starve the loop

void ignoreBrokenPipes()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

void closeDescriptor(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Keeps the child's ends away from 0-2, which the child modifier overwrites with dup2.
int aboveStandardStreams(int fd)
{
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

// [read end, write end], close-on-exec, both above the standard streams.
std::pair<int, int> makePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw SystemError::posix(errno, QStringLiteral("无法创建与 Veltrano 服务通信的管道"));
    fds[0] = aboveStandardStreams(fds[0]);
    const int error = errno;
    fds[1] = aboveStandardStreams(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        const int code = fds[0] < 0 ? error : errno;
        closeDescriptor(fds[0]);
        closeDescriptor(fds[1]);
        throw SystemError::posix(code, QStringLiteral("无法创建与 Veltrano 服务通信的管道"));
    }
    return {fds[0], fds[1]};
}

void makeNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

bool DesktopHostPipe::Outcome::await_resume() const
{
    if (request->cancelled)
        throw Cancelled();
    return *request->outcome;
}

DesktopHostPipe::DesktopHostPipe(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    ignoreBrokenPipes();
    std::tie(m_childInput, m_inputWrite) = makePipe();
    try {
        std::tie(m_outputRead, m_childOutput) = makePipe();
    } catch (...) {
        closeDescriptor(m_childInput);
        closeDescriptor(m_inputWrite);
        throw;
    }
    makeNonBlocking(m_inputWrite);
    makeNonBlocking(m_outputRead);
    // A zero timer fires on the next turn without waking the loop through its wake-up descriptor
    // (a posted call writes it and reads it back: two more system calls per reply). A waiter may
    // destroy us, and with us this timer, from inside its timeout; Qt allows that.
    m_wakeTimer = new QTimer(this);
    m_wakeTimer->setSingleShot(true);
    m_wakeTimer->setInterval(0);
    connect(m_wakeTimer, &QTimer::timeout, this, [this] { wakeWaiters(); });
}

DesktopHostPipe::~DesktopHostPipe()
{
    // The waiters resume below, not on a turn that never comes.
    delete std::exchange(m_wakeTimer, nullptr);
    shutDown();
    closeDescriptor(m_childInput);
    closeDescriptor(m_childOutput);
    // Queued wake-ups go with us; the waiters unwind now, before anything can reuse our address.
    m_waking += std::exchange(m_answered, {});
    while (!m_waking.isEmpty())
        std::exchange(m_waking.takeFirst()->waiter, nullptr).resume();
}

QList<QPair<int, int>> DesktopHostPipe::childDescriptors() const
{
    return {{m_childInput, STDIN_FILENO}, {m_childOutput, STDOUT_FILENO}};
}

void DesktopHostPipe::startReading()
{
    if (m_readNotifier || !m_open)
        return;
    // The child holds its own copies now; without closing ours we would never see end of file.
    closeDescriptor(m_childInput);
    closeDescriptor(m_childOutput);
    m_readNotifier = new QSocketNotifier(m_outputRead, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
}

QCoro::Task<bool> DesktopHostPipe::send(QString command, std::optional<Params> params,
                                        std::optional<Duration> timeout, std::stop_token token)
{
    if (token.stop_requested())
        throw Cancelled();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    if (!m_open)
        co_return false;

    // Text that cannot be UTF-8 (a lone surrogate) would change on the way; refuse it instead.
    bool encodable = command.isValidUtf16();
    QJsonObject request{{QStringLiteral("id"), id}, {QStringLiteral("command"), command}};
    if (params) {
        QJsonObject map;
        for (auto it = params->cbegin(); it != params->cend(); ++it) {
            encodable = encodable && it.key().isValidUtf16() && it.value().isValidUtf16();
            map.insert(it.key(), it.value());
        }
        request.insert(QStringLiteral("params"), map);
    }
    if (!encodable)
        co_return false;
    QByteArray line = writeJson(request, JsonLayout::compact);
    line += '\n';

    // The time-out and the caller's stop may come after the pipe is gone; `pipe` notices that.
    const QPointer<DesktopHostPipe> pipe(this);
    Request entry;
    m_pending.insert(id, &entry);
    if (timeout) {
        entry.timeoutStop = std::stop_source();
        expireAfter(m_clock, *timeout, entry.timeoutStop.get_token(), pipe, id);
    }
    if (!entry.outcome && !enqueue(id, std::move(line)))
        finishPending(id, false);

    // A stop wins until the waiter has resumed, even over an outcome already known; once the pipe
    // is gone it has resumed every waiter.
    std::stop_callback onStop(token, [pipe, id, &entry] {
        if (!pipe || !pipe->forget(id, &entry))
            return;
        entry.cancelled = true;
        if (!entry.outcome)
            entry.outcome = false;
        entry.timeoutStop.request_stop();
        if (const auto waiter = std::exchange(entry.waiter, nullptr))
            waiter.resume(); // the caller's own stop: at once, as a suspension on the clock does
    });
    // `this` may be gone once this resumes.
    co_return co_await Outcome{&entry};
}

QCoro::Task<void> DesktopHostPipe::expireAfter(Clock &clock, Duration timeout, std::stop_token token,
                                               QPointer<DesktopHostPipe> pipe, QString id)
{
    try {
        co_await clock.sleep(timeout, token);
    } catch (const Cancelled &) {
        co_return; // the request ended first
    }
    if (pipe)
        pipe->finishPending(id, false);
}

void DesktopHostPipe::finish(Request *request, bool ok)
{
    request->outcome = ok;
    request->timeoutStop.request_stop();
    if (!request->waiter)
        return; // not suspended yet: send() goes on without waiting
    m_answered.append(request);
    if (m_wakeTimer && !m_wakeTimer->isActive())
        m_wakeTimer->start();
}

void DesktopHostPipe::wakeWaiters()
{
    const QPointer<DesktopHostPipe> self(this);
    // Only those answered now: a request a waiter ends meanwhile resumes on the next turn. Both
    // lists keep their storage from one reply to the next.
    m_waking.append(m_answered);
    m_answered.clear();
    while (self && !m_waking.isEmpty()) {
        // The request lives in the waiter's frame: not touched after this.
        std::exchange(m_waking.takeFirst()->waiter, nullptr).resume();
    }
}

bool DesktopHostPipe::forget(const QString &id, Request *request)
{
    return m_pending.remove(id) || m_answered.removeOne(request) || m_waking.removeOne(request);
}

bool DesktopHostPipe::finishPending(const QString &id, bool ok)
{
    Request *request = m_pending.take(id);
    if (!request)
        return false;
    finish(request, ok);
    return true;
}

void DesktopHostPipe::receive(const QByteArray &chunk)
{
    if (chunk.isEmpty()) {
        shutDown();
        return;
    }
    // Lines are read where they lie in the chunk; only an unterminated remainder is copied.
    QByteArrayView rest(chunk);
    if (!m_buffer.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        m_buffer += rest.first(end < 0 ? rest.size() : end);
        if (end < 0) {
            if (m_buffer.size() > kMaxUnterminatedBytes)
                shutDown();
            return;
        }
        handleLine(std::exchange(m_buffer, {}));
        rest = rest.sliced(end + 1);
    }
    for (qsizetype end; (end = rest.indexOf('\n')) >= 0; rest = rest.sliced(end + 1))
        handleLine(QByteArray::fromRawData(rest.data(), end));
    m_buffer = rest.toByteArray();
    if (m_buffer.size() > kMaxUnterminatedBytes)
        shutDown();
}

void DesktopHostPipe::handleLine(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject reply = document.object();
    const QJsonValue id = reply.value(QStringLiteral("id"));
    const QJsonValue ok = reply.value(QStringLiteral("ok"));
    if (!id.isString() || !ok.isBool())
        return;
    finishPending(id.toString(), ok.toBool());
}

bool DesktopHostPipe::enqueue(const QString &id, QByteArray bytes)
{
    if (m_inputWrite < 0 || m_outgoingBytes + bytes.size() > kMaxQueuedBytes)
        return false;
    m_outgoingBytes += bytes.size();
    m_outgoing.push_back({id, std::move(bytes)});
    if (m_outgoing.size() == 1)
        flush();
    return true;
}

void DesktopHostPipe::flush()
{
    while (!m_outgoing.empty()) {
        Outgoing &front = m_outgoing.front();
        const ssize_t written = ::write(m_inputWrite, front.bytes.constData() + front.written,
                                        size_t(front.bytes.size() - front.written));
        if (written >= 0) {
            front.written += written;
            m_outgoingBytes -= written;
            if (front.written == front.bytes.size())
                m_outgoing.pop_front();
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!m_writeNotifier) {
                m_writeNotifier = new QSocketNotifier(m_inputWrite, QSocketNotifier::Write, this);
                connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { flush(); });
            }
            m_writeNotifier->setEnabled(true);
            return;
        }
        // The child's input is gone (EPIPE) or broken: nothing more can be written, but replies
        // to what it already took may still come.
        for (const Outgoing &outgoing : m_outgoing)
            finishPending(outgoing.id, false);
        stopWriting();
        return;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void DesktopHostPipe::readAvailable()
{
    char bytes[65536];
    for (int round = 0; round < kReadRounds && m_outputRead >= 0; ++round) {
        const ssize_t count = ::read(m_outputRead, bytes, sizeof bytes);
        if (count > 0) {
            receive(QByteArray::fromRawData(bytes, count));
            // A short read emptied the pipe: asking again would only answer EAGAIN, and the
            // notifier fires again for whatever comes next.
            if (count < ssize_t(sizeof bytes))
                return;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            receive(QByteArray()); // end of file, or a read error that ends the stream as well
            return;
        }
    }
}

void DesktopHostPipe::stopWriting()
{
    delete std::exchange(m_writeNotifier, nullptr);
    m_outgoing.clear();
    m_outgoingBytes = 0;
    closeDescriptor(m_inputWrite);
}

void DesktopHostPipe::close()
{
    if (!m_open)
        return;
    if (m_readNotifier)
        drain();
    shutDown();
}

void DesktopHostPipe::drain()
{
    char bytes[65536];
    for (int round = 0; round < kReadRounds && m_open && m_outputRead >= 0; ++round) {
        const ssize_t count = ::read(m_outputRead, bytes, sizeof bytes);
        if (count > 0)
            receive(QByteArray::fromRawData(bytes, count));
        else if (!(count < 0 && errno == EINTR))
            return;
    }
}

void DesktopHostPipe::shutDown()
{
    if (!m_open)
        return;
    m_open = false;
    delete std::exchange(m_readNotifier, nullptr);
    closeDescriptor(m_outputRead);
    stopWriting(); // the child sees end of file on its input
    const QHash<QString, Request *> pending = std::exchange(m_pending, {});
    for (Request *request : pending)
        finish(request, false);
}

} // namespace veltrano
