/*
 * Delivers SIGTERM and SIGINT into a Qt signal through a pipe. The constructor creates a
 * nonblocking pipe, publishes its write end in g_writeEnd and installs the handler. The handler
 * writes each signal number as one byte. readPipe, driven by a QSocketNotifier, emits received
 * once per byte.
 */
#include "TerminationSignals.h"

#include "Errors.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace veltrano {

namespace {

// The write end, read by the handler: a signal handler can reach nothing else.
std::atomic<int> g_writeEnd{-1};

// Does only an atomic load and a write, and restores errno so the interrupted code sees it
// unchanged. On the nonblocking pipe, a full buffer makes the write fail and that signal is lost.
void handler(int signalNumber)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    const int fd = g_writeEnd.load();
    if (fd >= 0)
        (void)!::write(fd, &number, 1);
    errno = saved;
}

void install(void (*function)(int))
{
    struct sigaction action {};
    action.sa_handler = function;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw SystemError::posix(errno, QStringLiteral("无法接收退出信号。"));
    m_read = ends[0];
    g_writeEnd.store(ends[1]);
    m_notifier = new QSocketNotifier(m_read, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    install(handler);
}

TerminationSignals::~TerminationSignals()
{
    // The default dispositions return before the write end is cleared, so the handler stops being
    // called before the descriptor is closed.
    install(SIG_DFL);
    const int writeEnd = g_writeEnd.exchange(-1);
    ::close(writeEnd);
    delete m_notifier;
    ::close(m_read);
}

void TerminationSignals::readPipe()
{
    unsigned char numbers[16];
    for (;;) {
        // Reads until the pipe is empty, which gives EAGAIN on the nonblocking read end, so
        // several queued signals are all emitted in one activation.
        const ssize_t count = ::read(m_read, numbers, sizeof numbers);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(numbers[i]);
    }
}

} // namespace veltrano
