/*
 * Keeps one running copy of the application per user and per bundle location, using a file lock
 * plus a Unix stream socket in the runtime directory. A later launch calls send or openUrl. These
 * connect, check that the peer is the same user, write a length-prefixed JSON message and wait for
 * a single 0x01 byte. The running copy must call listen first: it takes an OFD write lock and only
 * then binds the socket. Its acceptor notifier then tracks each client as a Connection in
 * m_connections, keyed by descriptor, until a whole message is read, acknowledged and emitted as
 * argumentsReceived.
 */
#include "SingleInstance.h"
#include "FileDescriptor.h"

#include "Bundle.h"
#include "Crypto.h"
#include "Errors.h"
#include "JsonParser.h"
#include "RuntimeDirectory.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace veltrano {

namespace {

using SteadyClock = std::chrono::steady_clock;

// canonicalFilePath is empty for a path that does not exist, so the absolute path is used instead
// and such a bundle still gets a stable key.
QString canonicalBundlePath(const QString &bundlePath)
{
    const QString canonical = QFileInfo(bundlePath).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(bundlePath).absoluteFilePath() : canonical;
}

// SO_PEERCRED reports the peer's credentials from connect time; a failing getsockopt also yields
// false, so an unverifiable peer is treated as another user.
bool peerIsSameUser(int fd)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::getuid();
}

// For the arguments {"a"} the body is {"argv":["a"]}, 14 bytes, so the message starts 00 00 00 0E
// and is 18 bytes long.
QByteArray encodeMessage(const QStringList &arguments)
{
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("argv"), QJsonArray::fromStringList(arguments)}})
            .toJson(QJsonDocument::Compact);
    QByteArray message(4, '\0');
    qToBigEndian(quint32(body.size()), message.data());
    return message + body;
}

// Clamped at zero because a negative poll timeout would wait forever; a passed deadline makes poll
// return at once.
int remainingMilliseconds(SteadyClock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? int(left) : 0;
}

SystemError noAnswer()
{
    return SystemError::posix(ETIMEDOUT, QStringLiteral("应用没有及时回应。"));
}

// True when some process holds the bundle's instance lock (without taking it).
bool lockHeld(const QString &lockPath)
{
    // A missing lock file means no instance. With F_OFD_GETLK the kernel sets l_type to F_UNLCK
    // when a write lock could be placed, so any other value means a holder exists.
    const FileDescriptor fd(::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    return ::fcntl(fd.get(), F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
}

// nothingListens lets send tell a stale or missing socket apart from a real refusal, which throws.
enum class Attempt { delivered, nothingListens };

Attempt deliverOnce(const QByteArray &socketPath, const QByteArray &message, SteadyClock::time_point deadline)
{
    const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        throw SystemError::posix(errno, QStringLiteral("无法连接到应用。"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must end in a NUL, so the path has to be strictly shorter than the array; the
    // zeroed address supplies that NUL.
    if (socketPath.size() >= qsizetype(sizeof address.sun_path))
        throw SystemError::posix(ENAMETOOLONG, QStringLiteral("应用的通信地址过长。"));
    std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
    // On Linux, a nonblocking connect to a Unix socket whose backlog is full fails with EAGAIN; it
    // is retried every 20 ms until the deadline.
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            break;
        if (errno == EINTR)
            continue;
        // ENOENT means no socket file; ECONNREFUSED means a file with no listener behind it, such
        // as one left by a dead instance.
        if (errno == ENOENT || errno == ECONNREFUSED)
            return Attempt::nothingListens;
        if (errno != EAGAIN)
            throw SystemError::posix(errno, QStringLiteral("无法连接到应用。"));
        // The instance's queue is full: wait a little within the deadline.
        if (remainingMilliseconds(deadline) == 0)
            throw noAnswer();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Checked before anything is written, so the arguments never reach a socket held by another
    // user.
    if (!peerIsSameUser(fd.get()))
        throw SystemError::posix(EACCES, QStringLiteral("应用的通信端口属于其他用户。"));

    // Partial sends advance written. MSG_NOSIGNAL turns a vanished peer into an EPIPE error
    // instead of a SIGPIPE.
    qsizetype written = 0;
    while (written < message.size()) {
        const ssize_t count = ::send(fd.get(), message.constData() + written,
                                     std::size_t(message.size() - written), MSG_NOSIGNAL);
        if (count >= 0) {
            written += count;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            throw SystemError::posix(errno, QStringLiteral("无法把请求交给应用。"));
        pollfd ready{fd.get(), POLLOUT, 0};
        if (::poll(&ready, 1, remainingMilliseconds(deadline)) == 0)
            throw noAnswer();
    }
    // Waits for the one-byte answer. End of file or any byte other than 0x01 is a refusal; the
    // listener closes without answering when it drops a message.
    for (;;) {
        pollfd ready{fd.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, remainingMilliseconds(deadline));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            throw noAnswer();
        char answer = 0;
        const ssize_t count = ::recv(fd.get(), &answer, 1, 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count == 1 && answer == 0x01)
            return Attempt::delivered;
        throw SystemError::posix(ECONNRESET, QStringLiteral("应用没有接受请求。"));
    }
}

} // namespace

// State of one accepted client: the bytes received so far, its read notifier and its deadline
// timer, all owned through m_connections.
struct SingleInstance::Connection {
    QByteArray buffer;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> timer;
};

// Each element must be a string: {"argv":[1]} gives nothing, while {"argv":[]} gives an empty
// list.
std::optional<QStringList> SingleInstance::decodeArguments(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue argv = document.object().value(QStringLiteral("argv"));
    if (!argv.isArray())
        return std::nullopt;
    QStringList arguments;
    for (const QJsonValue &value : argv.toArray()) {
        if (!value.isString())
            return std::nullopt;
        arguments.append(value.toString());
    }
    return arguments;
}

SingleInstance::SingleInstance(QString bundlePath, QObject *parent)
    : QObject(parent), m_bundlePath(std::move(bundlePath))
{
}

// The socket file is removed before the lock is closed, and closing the description releases the
// OFD lock. A new instance can take the lock only after this one's socket file is gone, so it
// cannot lose its fresh socket to this cleanup.
SingleInstance::~SingleInstance()
{
    while (!m_connections.empty())
        drop(m_connections.begin()->first);
    if (m_listener >= 0) {
        delete m_acceptor;
        ::close(m_listener);
        QFile::remove(m_socketPath);
    }
    if (m_lock >= 0)
        ::close(m_lock);
}

// The input is the decimal uid, a NUL, then the UTF-8 canonical path, for example "1000", NUL,
// "/opt/app"; 16 hex digits keep 64 bits of the digest.
QString SingleInstance::key(uint uid, const QString &bundlePath)
{
    QByteArray input = QByteArray::number(uid);
    input.append('\0');
    input.append(canonicalBundlePath(bundlePath).toUtf8());
    return QString::fromLatin1(sha256(input).toHex().left(16));
}

// runtimeDirectory may throw SystemError, so every path getter can throw too.
QString SingleInstance::lockPath(const QString &bundlePath)
{
    return runtimeDirectory() + QStringLiteral("/veltrano-") + key(::getuid(), bundlePath) +
           QStringLiteral(".lock");
}

QString SingleInstance::socketPath(const QString &bundlePath)
{
    return runtimeDirectory() + QStringLiteral("/veltrano-") + key(::getuid(), bundlePath) +
           QStringLiteral(".sock");
}

bool SingleInstance::isListening() const
{
    return m_listener >= 0;
}

// Returns at once when already listening. A lock taken earlier stays in m_lock when binding
// throws, so a second call goes straight to the socket.
bool SingleInstance::listen()
{
    if (isListening())
        return true;
    if (m_lock < 0) {
        const QString lock = lockPath(m_bundlePath);
        // O_NOFOLLOW refuses a symlink planted at the lock path. F_OFD_SETLK does not wait: EAGAIN
        // or EACCES means another open description holds the lock.
        const int fd =
            ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            throw SystemError::posix(errno, QStringLiteral("无法打开应用的锁文件。"));
        struct flock hold {};
        hold.l_type = F_WRLCK;
        hold.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &hold) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EAGAIN || error == EACCES)
                return false;
            throw SystemError::posix(error, QStringLiteral("无法锁定应用的锁文件。"));
        }
        m_lock = fd;
    }

    const QString socketFile = socketPath(m_bundlePath);
    const QByteArray path = QFile::encodeName(socketFile);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        throw SystemError::posix(ENAMETOOLONG, QStringLiteral("应用的通信地址过长。"));
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw SystemError::posix(errno, QStringLiteral("无法打开应用的通信端口。"));
    // Holding the lock, any socket file left at our path is a dead instance's.
    ::unlink(path.constData());
    // With a backlog of 16, further clients get EAGAIN from connect and retry until their
    // deadline.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        const int error = errno;
        ::close(fd);
        throw SystemError::posix(error, QStringLiteral("无法打开应用的通信端口。"));
    }
    // The path is recorded only after bind succeeded, so the destructor removes only a file this
    // instance created.
    m_listener = fd;
    m_socketPath = socketFile;
    m_acceptor = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptor, &QSocketNotifier::activated, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    // Accepts until accept4 fails, normally with EAGAIN on the nonblocking listener once the queue
    // is empty; every other error also ends the round.
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Closed without an answer, so such a client reads end of file and reports a refusal.
        if (!peerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        // The lambdas capture only the descriptor. readFrom and drop look it up in m_connections,
        // so a call for an already dropped descriptor does nothing.
        connection->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(connection->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
        // A peer that never finishes its message must not hold the connection.
        connection->timer = std::make_unique<QTimer>();
        connection->timer->setSingleShot(true);
        connect(connection->timer.get(), &QTimer::timeout, this, [this, fd] { drop(fd); });
        // Started once at accept and never restarted on data, so the whole message must arrive
        // within 5000 ms.
        connection->timer->start(kAnswerTimeout);
        m_connections.emplace(fd, std::move(connection));
    }
}

// The notifier is disabled before the descriptor is closed, so it never reports on a closed or
// reused number.
void SingleInstance::drop(int fd)
{
    const auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    it->second->notifier->setEnabled(false);
    // Its fd number may be reused by the next connection before the timer is deleted.
    it->second->timer->stop();
    // Deleted later: the notifier or timer that called us may still be on the stack.
    it->second->notifier.release()->deleteLater();
    it->second->timer.release()->deleteLater();
    m_connections.erase(it);
    ::close(fd);
}

void SingleInstance::readFrom(int fd)
{
    const auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    QByteArray &buffer = it->second->buffer;
    bool ended = false; // the peer closed or half-closed: nothing more will come
    // Reads until EAGAIN, end of file or an error. The buffer is capped at 4 + 65536 = 65540
    // bytes; any byte beyond that drops the client.
    for (;;) {
        char chunk[4096];
        const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count > 0) {
            buffer.append(chunk, count);
            if (buffer.size() > qsizetype(4 + kMaximumMessageBytes))
                return drop(fd);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN)
            break;
        if (count < 0)
            return drop(fd);
        ended = true;
        break;
    }
    // A whole message counts even when the peer half-closed right after sending it.
    const quint32 length = buffer.size() >= 4 ? qFromBigEndian<quint32>(buffer.constData()) : 0;
    // A header announcing more than 64 KiB is refused before its body arrives.
    if (length > kMaximumMessageBytes)
        return drop(fd);
    if (buffer.size() < 4 || buffer.size() < qsizetype(4 + length)) {
        if (ended)
            drop(fd);
        return;
    }
    // With the header 00 00 00 0E and 18 bytes buffered, mid(4, 14) is exactly the JSON body.
    const auto arguments = decodeArguments(buffer.mid(4, length));
    if (!arguments)
        return drop(fd);
    // The result of sending the answer is ignored: the arguments are emitted even when the client
    // has already gone. The connection is dropped before the emit.
    const char taken = 0x01;
    (void)::send(fd, &taken, 1, MSG_NOSIGNAL);
    drop(fd);
    Q_EMIT argumentsReceived(*arguments);
}

SingleInstance::Delivery SingleInstance::send(const QString &bundlePath, const QStringList &arguments,
                                              std::chrono::milliseconds timeout)
{
    const QByteArray message = encodeMessage(arguments);
    // The limit applies to the body alone, and it is checked before anything connects.
    if (quint32(message.size() - 4) > kMaximumMessageBytes)
        throw SystemError::posix(EMSGSIZE, QStringLiteral("交给应用的参数过长。"));
    const QByteArray socket = QFile::encodeName(socketPath(bundlePath));
    const QString lock = lockPath(bundlePath);
    const auto deadline = SteadyClock::now() + timeout;
    // A connection with nothing listening is retried every 50 ms only while the lock is held,
    // which covers an instance between taking its lock and binding its socket; without a holder
    // the answer is noInstance.
    for (;;) {
        if (deliverOnce(socket, message, deadline) == Attempt::delivered)
            return Delivery::delivered;
        if (!lockHeld(lock))
            return Delivery::noInstance;
        // The instance holds its lock but is not listening yet.
        if (remainingMilliseconds(deadline) == 0)
            throw noAnswer();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void SingleInstance::openUrl(const QString &bundlePath, const QString &url, std::chrono::milliseconds timeout)
{
    // The executable is started only for noInstance; a held but silent lock makes send throw, so
    // nothing starts.
    if (send(bundlePath, {url}, timeout) == Delivery::delivered)
        return;
    const auto executable = Bundle(bundlePath).executablePath();
    if (!executable || !QFileInfo(*executable).isExecutable())
        throw SystemError::posix(ENOENT, QStringLiteral("应用包中没有可执行文件。"));
    if (!QProcess::startDetached(*executable, {url}))
        throw SystemError::posix(ENOEXEC, QStringLiteral("无法启动应用。"));
}

} // namespace veltrano
