// The single-instance lock and the URL hand-over between two launches of the same bundle.
#include "platform/Errors.h"
#include "platform/RuntimeDirectory.h"
#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <future>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrano;

namespace {

// Frames a message as a 4-byte big-endian length followed by the body: a 5-byte body gives the
// bytes 00 00 00 05, then the body.
QByteArray message(const QByteArray &body)
{
    QByteArray framed(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), framed.data());
    return framed + body;
}

// The encoded path must be shorter than sun_path, so that the zero-initialised byte after it ends
// the string.
sockaddr_un socketAddress(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    return address;
}

// The unprivileged user CI provides; only root can become it.
std::optional<std::pair<uid_t, gid_t>> otherUser()
{
    // Only root can switch to another user, so for anyone else the tests that need one are
    // skipped.
    if (::getuid() != 0)
        return std::nullopt;
    // The account must exist on the machine; without it the tests are skipped too.
    const passwd *entry = ::getpwnam("veltrano-test");
    if (!entry)
        return std::nullopt;
    return std::pair{entry->pw_uid, entry->pw_gid};
}

// In a forked child: only async-signal-safe calls from here on.
void becomeUser(std::pair<uid_t, gid_t> user)
{
    // Groups are dropped and the gid set before the uid, because after setuid the process can no
    // longer change them; any failure exits with code 90.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.second) != 0 || ::setuid(user.first) != 0)
        ::_exit(90);
}

// Waits, running the event loop, for the child to end; its exit code, or -1 for a signal.
int childExit(pid_t child)
{
    int status = 0;
    // Polls waitpid with WNOHANG while the event loop runs, so the instance in this process can
    // still handle the child's connection; -2 means the child did not end within
    // test::kChildLimitMs.
    if (!QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, test::kChildLimitMs))
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    // m_runtime serves as the runtime directory for every test, and m_bundles holds the bundle
    // directories whose paths go into the keys.
    QTemporaryDir m_runtime;
    QTemporaryDir m_bundles;

    // Creates the directory if needed and returns the same path for the same name, so two calls
    // name one bundle.
    QString bundle(const QString &name)
    {
        const QString path = m_bundles.filePath(name);
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        // The socket and lock paths follow XDG_RUNTIME_DIR, so the tests use a throwaway directory
        // of their own.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }

    void keyIsPerPlace()
    {
        const QString key = SingleInstance::key(1000, bundle("A.app"));
        // The key is 16 lowercase hex characters; it changes with the user id and with the bundle
        // path, while a trailing slash on the path does not change it.
        QCOMPARE(key.size(), 16);
        QVERIFY(QRegularExpression("^[0-9a-f]{16}$").match(key).hasMatch());
        QVERIFY(key != SingleInstance::key(1000, bundle("B.app")));
        QVERIFY(key != SingleInstance::key(1001, bundle("A.app")));
        QCOMPARE(SingleInstance::key(1000, bundle("A.app") + "/"), key);
    }

    void oneInstancePerBundle()
    {
        SingleInstance first(bundle("One.app"));
        QVERIFY(first.listen());
        SingleInstance second(bundle("One.app"));
        // While the first instance listens, a second one for the same bundle cannot listen, but
        // one for another bundle can.
        QVERIFY(!second.listen());
        SingleInstance elsewhere(bundle("Two.app"));
        QVERIFY(elsewhere.listen());
    }

    // The socket is removed where it was made, whatever the environment says at the end.
    void socketRemovedWhereItListened()
    {
        // The path is taken before the environment is changed.
        const QString socket = SingleInstance::socketPath(bundle("Leaving.app"));
        QTemporaryDir elsewhere;
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8()); });
        {
            SingleInstance instance(bundle("Leaving.app"));
            QVERIFY(instance.listen());
            QVERIFY(QFile::exists(socket));
            // Changing the runtime directory while the instance is alive must not change where its
            // destructor removes the socket.
            qputenv("XDG_RUNTIME_DIR", elsewhere.path().toUtf8());
        }
        QVERIFY(!QFile::exists(socket));
    }

    void delivery()
    {
        SingleInstance instance(bundle("Main.app"));
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        // send blocks until it gets an answer, so it runs on another thread while QTRY_COMPARE
        // runs the event loop that lets the instance receive.
        auto sent = std::async(std::launch::async, [&] {
            return SingleInstance::send(bundle("Main.app"), {"veltrano://launch", "二"});
        });
        QTRY_COMPARE(received.size(), 1);
        // The arguments arrive in order, the non-ASCII one intact.
        QCOMPARE(received.at(0).at(0).toStringList(), (QStringList{"veltrano://launch", "二"}));
        // The answer is sent after the signal, so the future may still be pending when the signal
        // is first seen.
        QTRY_VERIFY(sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QVERIFY(sent.get() == SingleInstance::Delivery::delivered);
        // No instance at another place is ever substituted.
        QVERIFY(SingleInstance::send(bundle("Copy.app"), {"x"}, std::chrono::milliseconds(500)) ==
                SingleInstance::Delivery::noInstance);
    }

    void malformedMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        // Only a header announcing one byte more than kMaximumMessageBytes; the instance must
        // refuse on the length alone, without waiting for a body.
        QByteArray tooLong(4, '\0');
        qToBigEndian<quint32>(SingleInstance::kMaximumMessageBytes + 1, tooLong.data());
        QTest::newRow("length over the limit") << tooLong;
        // Valid JSON whose argv holds a number instead of a string.
        const QByteArray body = "{\"argv\":[1]}";
        QByteArray wrongType(4, '\0');
        qToBigEndian<quint32>(quint32(body.size()), wrongType.data());
        QTest::newRow("argument not text") << wrongType + body;
        QByteArray notJson(4, '\0');
        // A length of 3 with the body "abc".
        qToBigEndian<quint32>(3, notJson.data());
        QTest::newRow("not JSON") << notJson + "abc";
    }

    void malformedMessages()
    {
        QFETCH(QByteArray, message);
        SingleInstance instance(bundle("Strict.app"));
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        // Talks to the socket directly so that a raw, malformed frame can be written.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(SingleInstance::socketPath(bundle("Strict.app")));
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::write(fd, message.constData(), std::size_t(message.size())), ssize_t(message.size()));
        char answer = 0;
        // read blocks until the instance answers or closes, so it runs on another thread while
        // QTRY_VERIFY runs the event loop.
        auto read = std::async(std::launch::async, [&] { return ::read(fd, &answer, 1); });
        QTRY_VERIFY(read.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        // A read of 0 bytes is the end of the stream: the instance closed with no answer byte and
        // emitted no signal.
        QCOMPARE(read.get(), ssize_t(0)); // closed without the answer byte
        ::close(fd);
        QCOMPARE(received.size(), 0);
    }

    // A complete message followed at once by a half-close is still taken and answered.
    void messageBeforeHalfClose()
    {
        SingleInstance instance(bundle("HalfClose.app"));
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The guard closes the descriptor on every way out, a failed check included.
        const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
        const sockaddr_un address = socketAddress(SingleInstance::socketPath(bundle("HalfClose.app")));
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        const QByteArray framed = message("{\"argv\":[\"veltrano://launch\"]}");
        QCOMPARE(::write(fd, framed.constData(), std::size_t(framed.size())), ssize_t(framed.size()));
        // Only the write side is shut, so the answer byte can still be read.
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{"veltrano://launch"});
        char answer = 0;
        // 0x01 is the answer for a message taken; the signal was already seen, so this blocking
        // read returns once the instance answers.
        QCOMPARE(::read(fd, &answer, 1), ssize_t(1));
        QCOMPARE(answer, char(0x01));
    }

    // A half-closed, incomplete message is dropped without an answer.
    void incompleteMessageBeforeHalfClose()
    {
        SingleInstance instance(bundle("Partial.app"));
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
        const sockaddr_un address = socketAddress(SingleInstance::socketPath(bundle("Partial.app")));
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        // chopped(1) drops the last byte of the body, so the header announces one byte more than
        // arrives.
        const QByteArray framed = message("{\"argv\":[\"x\"]}").chopped(1);
        QCOMPARE(::write(fd, framed.constData(), std::size_t(framed.size())), ssize_t(framed.size()));
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        char answer = 0;
        auto read = std::async(std::launch::async, [&] { return ::read(fd, &answer, 1); });
        QTRY_VERIFY(read.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        // The half-close ends an incomplete message: the instance closes with no answer and emits
        // no signal.
        QCOMPARE(read.get(), ssize_t(0));
        QCOMPARE(received.size(), 0);
    }

    // The instance refuses a peer of another user, even one that can reach its socket.
    void instanceRefusesAnotherUser()
    {
        const auto user = otherUser();
        if (!user)
            QSKIP("needs root and the user veltrano-test");
        SingleInstance instance(bundle("Guarded.app"));
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        const QByteArray runtime = QFile::encodeName(m_runtime.path());
        const QByteArray socket = QFile::encodeName(SingleInstance::socketPath(bundle("Guarded.app")));
        // 0711 on the runtime directory lets the other user pass through it, and 0777 on the
        // socket lets it connect, so only the instance's own check on the peer can refuse; the
        // guard puts 0700 back.
        QCOMPARE(::chmod(runtime.constData(), 0711), 0);
        const auto restore = qScopeGuard([&] { ::chmod(runtime.constData(), 0700); });
        QCOMPARE(::chmod(socket.constData(), 0777), 0);
        const sockaddr_un address = socketAddress(QFile::decodeName(socket));
        const QByteArray framed = message("{\"argv\":[\"veltrano://launch\"]}");

        // The child ends only through _exit and reports through its exit code: 0 for refused, 1
        // for answered, 90 to 93 for a step that failed.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            becomeUser(*user);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
                ::_exit(91);
            // The instance may refuse before our message is written: a write to the closed
            // connection (EPIPE, not SIGPIPE) is a refusal too.
            const ssize_t written = ::send(fd, framed.constData(), std::size_t(framed.size()), MSG_NOSIGNAL);
            if (written < 0 && (errno == EPIPE || errno == ECONNRESET))
                ::_exit(0);
            if (written != ssize_t(framed.size()))
                ::_exit(92);
            char answer = 0;
            // Closed (or reset, our message unread) without the answer byte: refused.
            const ssize_t count = ::read(fd, &answer, 1);
            ::_exit(count == 0 || (count < 0 && errno == ECONNRESET) ? 0 : count == 1 ? 1 : 93);
        }
        // childExit keeps the event loop running, so the instance can take and refuse the child's
        // connection while the parent waits.
        QCOMPARE(childExit(child), 0);
        QCOMPARE(received.size(), 0);
    }

    // The sender refuses to hand its arguments to a socket of another user at its instance's path.
    void senderRefusesAnotherUser()
    {
        const auto user = otherUser();
        if (!user)
            QSKIP("needs root and the user veltrano-test");
        const QByteArray runtime = QFile::encodeName(m_runtime.path());
        // 0777 lets the other user create a socket at the path the sender will use.
        QCOMPARE(::chmod(runtime.constData(), 0777), 0);
        const auto restore = qScopeGuard([&] { ::chmod(runtime.constData(), 0700); });
        const sockaddr_un address = socketAddress(SingleInstance::socketPath(bundle("Impostor.app")));
        // The child writes one byte through this pipe once it listens, so the parent sends only
        // after the other user's socket exists.
        int ready[2];
        QCOMPARE(::pipe2(ready, O_CLOEXEC), 0);

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(ready[0]);
            becomeUser(*user);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
                ::listen(listener, 4) != 0)
                ::_exit(91);
            (void)::write(ready[1], "r", 1);
            // Takes every message as an instance would, until it is killed.
            for (;;) {
                const int fd = ::accept(listener, nullptr, nullptr);
                char buffer[256];
                (void)::read(fd, buffer, sizeof buffer);
                (void)::write(fd, "\x01", 1);
                ::close(fd);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        ::close(ready[0]);
        // The guard kills and reaps the child and removes its socket, even when a check fails.
        const auto stop = qScopeGuard([child, &address] {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            ::unlink(address.sun_path);
        });
        try {
            // send must throw SystemError with EACCES instead of handing its arguments to a socket
            // owned by another user.
            SingleInstance::send(bundle("Impostor.app"), {"veltrano://launch"}, std::chrono::seconds(5));
            QFAIL("handed over to another user");
        } catch (const SystemError &error) {
            QCOMPARE(error.code(), EACCES);
        }
    }

    // An instance that holds the lock but never answers: the sender gives up at its limit and
    // starts nothing. The launcher passes the default limit, here it is shortened.
    void lockHeldWithoutAnswer()
    {
        const QString path = bundle("Hung.app");
        // The instance listens, but this thread is held in openUrl and never answers, so openUrl
        // must throw ETIMEDOUT at its 300 ms limit.
        SingleInstance instance(path); // its event loop never runs during the send
        QVERIFY(instance.listen());
        try {
            SingleInstance::openUrl(path, QStringLiteral("veltrano://launch"),
                                    std::chrono::milliseconds(300));
            QFAIL("must not count as delivered or start anything");
        } catch (const SystemError &error) {
            QCOMPARE(error.code(), ETIMEDOUT);
        }
    }

    // The lock is held and nothing listens yet: tried again until the limit, then given up.
    void lockHeldWithoutSocket()
    {
        const QString path = bundle("Starting.app");
        // Holds a write lock on the lock file with no socket behind it; l_start and l_len of 0
        // cover the whole file.
        const int lock = ::open(QFile::encodeName(SingleInstance::lockPath(path)).constData(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        const auto release = qScopeGuard([lock] { ::close(lock); });
        struct flock hold {};
        hold.l_type = F_WRLCK;
        hold.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(lock, F_OFD_SETLK, &hold), 0);
        try {
            // send finds the lock held but nothing to connect to, and must end with ETIMEDOUT
            // rather than report delivered or noInstance.
            SingleInstance::send(path, {"x"}, std::chrono::milliseconds(300));
            QFAIL("must not count as delivered or as no instance");
        } catch (const SystemError &error) {
            QCOMPARE(error.code(), ETIMEDOUT);
        }
    }

    void runtimeDirectoryFallback()
    {
        QTemporaryDir root;
        // With no runtime directory given, the fallback is veltrano-<uid> under the given root,
        // created with mode 0700.
        const QString path = runtimeDirectory(QString(), root.path());
        QCOMPARE(path, root.path() + "/veltrano-" + QString::number(::getuid()));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        // Once loosened to 0755 the directory is refused with SystemError rather than reused.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        QVERIFY_THROWS_EXCEPTION(SystemError, runtimeDirectory(QString(), root.path()));
        // A runtime directory that is given comes back as it is, and the fallback root is not
        // used.
        QCOMPARE(runtimeDirectory(QStringLiteral("/run/user/7"), root.path()), QStringLiteral("/run/user/7"));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
