#include "task-frame/CaptureRequest.h"
#include "task-frame/VeltranoTaskFrame.h"
#include "task-frame/WindowServer.h"

#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace veltrano;

namespace {

void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// A fatal end (a toolkit's qFatal, a failed assertion, a crash in a library) still answers: the
// reply is the same "null" as for any other failure, and the status is 0.
extern "C" void answerNull(int)
{
    static const char line[] = "null\n";
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, sizeof line - 1);
    ::_exit(0);
}

void setFatalSignalHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals)
        ::sigaction(signal, &action, nullptr);
}

void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        written += count;
    }
}

QByteArray reply()
{
    const auto line = readRequestLine(STDIN_FILENO);
    if (!line)
        return "null";
    const auto request = decodeCaptureRequest(*line);
    if (!request)
        return "null";
    const auto server = WindowServer::connect();
    if (!server)
        return "null";
    try {
        if (const auto frame = VeltranoTaskFrame::capture(*request, *server))
            return encodeCapturedFrame(*frame);
    } catch (const std::exception &) {
    }
    return "null";
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    // The reply line is the tool's only output: no library, toolkit or bus message may reach stderr.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    qInstallMessageHandler(discardMessage);
    setFatalSignalHandler(answerNull);

    const QByteArray line = reply() + '\n';
    // From here on a crash must not add a second reply line.
    setFatalSignalHandler(SIG_DFL);
    writeAll(STDOUT_FILENO, line);
    // Ends at once: nothing left to tear down can change the answer.
    ::_exit(0);
}
