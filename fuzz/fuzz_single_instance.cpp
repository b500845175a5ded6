// What a later launch hands to the running instance: the bytes as a message body, and the bytes
// as the whole stream written to the instance's socket, read by its framing reader. A message is
// taken, answered with one byte and its arguments handed over exactly when the stream starts with
// a length within the limit and a body of that length that decodes.
#include "FuzzSupport.h"

#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

using namespace veltrano;

namespace {

constexpr qsizetype kLongestStream = 4 + qsizetype(SingleInstance::kMaximumMessageBytes);

// One instance listening in a runtime directory of its own, for the whole run.
struct Listener {
    QTemporaryDir runtime;
    QString bundle;
    std::unique_ptr<SingleInstance> instance;
    std::optional<QStringList> received;
};

Listener *listener = nullptr;

// What the instance made of `stream`: whether it answered, and what it handed over.
std::pair<bool, std::optional<QStringList>> deliver(const QByteArray &stream)
{
    listener->received.reset();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    FUZZ_EXPECT(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(SingleInstance::socketPath(listener->bundle));
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    FUZZ_EXPECT(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    // Written while the instance reads, as a real peer would; it may stop listening early.
    qsizetype written = 0;
    while (written < stream.size()) {
        const ssize_t count =
            ::send(fd, stream.constData() + written, std::size_t(stream.size() - written), MSG_NOSIGNAL);
        if (count > 0) {
            written += count;
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            continue;
        }
        break; // the instance dropped the connection
    }
    ::shutdown(fd, SHUT_WR);
    bool answered = false;
    for (;;) {
        char byte = 0;
        const ssize_t count = ::recv(fd, &byte, 1, 0);
        if (count == 1) {
            FUZZ_EXPECT(byte == 0x01 && !answered);
            answered = true;
            continue;
        }
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
            break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ::close(fd);
    // The signal follows the answer within the same read.
    QCoreApplication::processEvents();
    return {answered, listener->received};
}

void expectDelivery(const QByteArray &stream)
{
    std::optional<QStringList> expected;
    if (stream.size() >= 4) {
        const quint32 length = qFromBigEndian<quint32>(stream.constData());
        if (length <= SingleInstance::kMaximumMessageBytes && stream.size() >= 4 + qsizetype(length))
            expected = SingleInstance::decodeArguments(stream.mid(4, length));
    }
    const auto [answered, received] = deliver(stream);
    FUZZ_EXPECT(answered == expected.has_value());
    FUZZ_EXPECT(received == expected);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    listener = new Listener;
    FUZZ_EXPECT(listener->runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(listener->runtime.path()));
    listener->bundle = listener->runtime.filePath(QStringLiteral("Fuzz.app"));
    listener->instance = std::make_unique<SingleInstance>(listener->bundle);
    FUZZ_EXPECT(listener->instance->listen());
    QObject::connect(listener->instance.get(), &SingleInstance::argumentsReceived,
                     [](const QStringList &arguments) { listener->received = arguments; });
    // The instance and its runtime directory go when the run ends.
    std::atexit([] { delete std::exchange(listener, nullptr); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::input(data, size).left(kLongestStream);
    // As one whole message, then as the stream itself.
    QByteArray message(4, '\0');
    const QByteArray body = bytes.left(SingleInstance::kMaximumMessageBytes);
    qToBigEndian(quint32(body.size()), message.data());
    expectDelivery(message + body);
    expectDelivery(bytes);
    return 0;
}
