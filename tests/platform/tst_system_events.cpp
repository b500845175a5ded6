#include "platform/SystemEvents.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace veltrano;

// logind's signal, sent for real over the session bus by a connection that owns logind's name.
class SystemEventsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wakeIsReportedOnlyAfterSleep()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (scripts/test.sh runs the tests under dbus-run-session)");
        // Another connection plays logind, so that the sender owns the name we listen to.
        QDBusConnection logind =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("logind"));
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));

        LogindSystemEvents events(bus);
        QVERIFY(events.isConnected());
        QSignalSpy woke(&events, &SystemEvents::woke);

        const auto send = [&logind](bool start) {
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                                             QStringLiteral("PrepareForSleep"));
            signal << start;
            QVERIFY(logind.send(signal));
        };
        send(true);
        send(false);
        QVERIFY(woke.wait());
        QCOMPARE(woke.size(), 1);

        // A sender that does not own logind's name is not listened to.
        QDBusConnection stranger =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));
        QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        forged << false;
        QVERIFY(stranger.send(forged));
        send(false); // sent after the forged one: its arrival shows the forged one was dropped
        QVERIFY(woke.wait());
        QCOMPARE(woke.size(), 2);
        logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    }

    void withoutABusNothingIsReported()
    {
        LogindSystemEvents events(QDBusConnection(QStringLiteral("not connected")));
        QVERIFY(!events.isConnected());
    }
};

QTEST_GUILESS_MAIN(SystemEventsTest)
#include "tst_system_events.moc"
