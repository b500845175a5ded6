// The single-instance lock and the URL hand-over between two launches of the same bundle.
#include "platform/Errors.h"
#include "platform/RuntimeDirectory.h"
#include "platform/SingleInstance.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace veltrano;

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_bundles;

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
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }

    void keyIsPerPlace()
    {
        const QString key = SingleInstance::key(1000, bundle("A.app"));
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
        QVERIFY(!second.listen());
        SingleInstance elsewhere(bundle("Two.app"));
        QVERIFY(elsewhere.listen());
    }

    // The socket is removed where it was made, whatever the environment says at the end.
    void socketRemovedWhereItListened()
    {
        const QString socket = SingleInstance::socketPath(bundle("Leaving.app"));
        QTemporaryDir elsewhere;
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8()); });
        {
            SingleInstance instance(bundle("Leaving.app"));
            QVERIFY(instance.listen());
            QVERIFY(QFile::exists(socket));
            qputenv("XDG_RUNTIME_DIR", elsewhere.path().toUtf8());
        }
        QVERIFY(!QFile::exists(socket));
    }

    void delivery()
    {
        SingleInstance instance(bundle("Main.app"));
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        auto sent = std::async(std::launch::async, [&] {
            return SingleInstance::send(bundle("Main.app"), {"veltrano://launch", "二"});
        });
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), (QStringList{"veltrano://launch", "二"}));
        QTRY_VERIFY(sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QVERIFY(sent.get() == SingleInstance::Delivery::Delivered);
        // No instance at another place is ever substituted.
        QVERIFY(SingleInstance::send(bundle("Copy.app"), {"x"}, std::chrono::milliseconds(500))
                == SingleInstance::Delivery::NoInstance);
    }

    void malformedMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QByteArray tooLong(4, '\0');
        qToBigEndian<quint32>(SingleInstance::kMaximumMessageBytes + 1, tooLong.data());
        QTest::newRow("length over the limit") << tooLong;
        const QByteArray body = "{\"argv\":[1]}";
        QByteArray wrongType(4, '\0');
        qToBigEndian<quint32>(quint32(body.size()), wrongType.data());
        QTest::newRow("argument not text") << wrongType + body;
        QByteArray notJson(4, '\0');
        qToBigEndian<quint32>(3, notJson.data());
        QTest::newRow("not JSON") << notJson + "abc";
    }

    void malformedMessages()
    {
        QFETCH(QByteArray, message);
        SingleInstance instance(bundle("Strict.app"));
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(SingleInstance::socketPath(bundle("Strict.app")));
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::write(fd, message.constData(), std::size_t(message.size())), ssize_t(message.size()));
        char answer = 0;
        auto read = std::async(std::launch::async, [&] { return ::read(fd, &answer, 1); });
        QTRY_VERIFY(read.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QCOMPARE(read.get(), ssize_t(0)); // closed without the answer byte
        ::close(fd);
        QCOMPARE(received.size(), 0);
    }

    void runtimeDirectoryFallback()
    {
        QTemporaryDir root;
        const QString path = runtimeDirectory(QString(), root.path());
        QCOMPARE(path, root.path() + "/veltrano-" + QString::number(::getuid()));
        struct stat status{};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        QVERIFY_THROWS_EXCEPTION(SystemError, runtimeDirectory(QString(), root.path()));
        QCOMPARE(runtimeDirectory(QStringLiteral("/run/user/7"), root.path()), QStringLiteral("/run/user/7"));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
