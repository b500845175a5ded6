/*
 * Tests showInFileManager against the session D-Bus FileManager1 service. One test registers a
 * fake file manager on its own bus connection and checks that it receives exactly the file's
 * encoded URL and that the callback answers true. Another expects false when no such service is
 * registered or activatable, and the last checks that no callback runs once its context object is
 * destroyed. Each test is skipped when the bus, or the state of the service on it, does not allow
 * the case.
 */
#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <optional>

using namespace veltrano;

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");

// A file manager on the session bus that records what it is asked to show.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Each ShowItems call appends its URI list, so the test can both count calls and compare their
    // arguments.
    QList<QStringList> shown;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown.append(uris);
    }
};

bool serviceKnown(const QDBusConnection &bus)
{
    // The service counts as present if it is running now or if the bus can start it on demand;
    // either way the false answer cannot be tested.
    const auto registered = bus.interface()->isServiceRegistered(kService);
    if (registered.isValid() && registered.value())
        return true;
    const auto activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

} // namespace

class FileManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (scripts/test.sh runs the tests under dbus-run-session)");
    }

    void showsTheFilesThroughTheFileManagerService()
    {
        // A named connection of its own owns the service name, apart from the default session
        // connection.
        QDBusConnection own =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm"));
        FakeFileManager manager;
        QVERIFY(own.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
        if (!own.registerService(kService))
            QSKIP("another file manager owns the service on this bus");
        // A path with non-ASCII characters checks that the URI is sent in the encoded form that
        // toEncoded gives.
        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/下载/Veltrano-macos-1.2.zip"));
        QObject context;
        std::optional<bool> answer;
        showInFileManager({file}, &context, [&answer](bool shown) { answer = shown; });
        // The reply is asynchronous, so QTRY_VERIFY keeps processing events until the answer
        // arrives or the timeout passes.
        QTRY_VERIFY(answer.has_value());
        QVERIFY(*answer);
        QCOMPARE(manager.shown.size(), 1);
        QCOMPARE(manager.shown.first(), QStringList{QString::fromUtf8(file.toEncoded())});
        // Releases the name and the connection so that later tests see the bus without the fake.
        own.unregisterService(kService);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-fm"));
    }

    void answersFalseWithoutAFileManager()
    {
        if (serviceKnown(QDBusConnection::sessionBus()))
            QSKIP("this session bus has a file manager");
        QObject context;
        std::optional<bool> answer;
        showInFileManager({QUrl::fromLocalFile(QStringLiteral("/tmp/a.zip"))}, &context,
                          [&answer](bool shown) { answer = shown; });
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!*answer);
    }

    void saysNothingOnceItsContextIsGone()
    {
        auto context = std::make_unique<QObject>();
        bool called = false;
        showInFileManager({QUrl::fromLocalFile(QStringLiteral("/tmp/a.zip"))}, context.get(),
                          [&called](bool) { called = true; });
        // The context is destroyed before any reply can be processed.
        context.reset();
        // A second request on a live context answers after the first would have: the first stays silent.
        QObject live;
        std::optional<bool> answer;
        showInFileManager({QUrl::fromLocalFile(QStringLiteral("/tmp/b.zip"))}, &live,
                          [&answer](bool shown) { answer = shown; });
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(FileManagerTest)
#include "tst_file_manager.moc"
