#include "platform/Errors.h"
#include "platform/LibsecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <QUuid>

using namespace veltrano;

// Runs against the session's real Secret Service (gnome-keyring under dbus-run-session in the test
// command); skipped where none is reachable.
class LibsecretStoreTest : public QObject {
    Q_OBJECT

private:
    const QString m_service =
        QStringLiteral("com.veltrano.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    LibsecretStore m_store;

    SecretItem item(const QString &account) const { return {m_service, account}; }

private Q_SLOTS:
    void initTestCase()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no D-Bus session bus");
        const QString name = QStringLiteral("org.freedesktop.secrets");
        QDBusConnectionInterface *bus_interface = bus.interface();
        if (!bus_interface->isServiceRegistered(name).value() &&
            !bus_interface->activatableServiceNames().value().contains(name))
            QSKIP("no Secret Service on the session bus");
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed())
            return;
        for (const char *account : {"session", "pending-device-claim"}) {
            try {
                m_store.remove(item(QString::fromLatin1(account)));
            } catch (...) {
            }
        }
    }

    void missingItemIsNothing()
    {
        try {
            QCOMPARE(m_store.load(item(QStringLiteral("session"))), std::nullopt);
            m_store.remove(item(QStringLiteral("session"))); // no error either
        } catch (const SystemError &error) {
            QFAIL(qPrintable(error.description()));
        }
    }

    void saveReplacesAndRemoveDeletes()
    {
        try {
            roundTrips();
        } catch (const SystemError &error) {
            QFAIL(qPrintable(error.description()));
        }
    }

private:
    void roundTrips()
    {
        const QByteArray first = R"({"token":"one"})";
        const QByteArray second("{\"token\":\"two\"}\0\xff", 17); // any bytes survive
        m_store.save(item(QStringLiteral("session")), first);
        QCOMPARE(m_store.load(item(QStringLiteral("session"))), first);
        m_store.save(item(QStringLiteral("session")), second);
        QCOMPARE(m_store.load(item(QStringLiteral("session"))), second);

        // Items are told apart by account and by service.
        QCOMPARE(m_store.load(item(QStringLiteral("pending-device-claim"))), std::nullopt);
        QCOMPARE(m_store.load({m_service + QStringLiteral(".other"), QStringLiteral("session")}),
                 std::nullopt);
        m_store.save(item(QStringLiteral("pending-device-claim")), first);
        QCOMPARE(m_store.load(item(QStringLiteral("session"))), second);

        m_store.remove(item(QStringLiteral("session")));
        QCOMPARE(m_store.load(item(QStringLiteral("session"))), std::nullopt);
        QCOMPARE(m_store.load(item(QStringLiteral("pending-device-claim"))), first);
        m_store.remove(item(QStringLiteral("pending-device-claim")));
        QCOMPARE(m_store.load(item(QStringLiteral("pending-device-claim"))), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(LibsecretStoreTest)
#include "tst_libsecret_store.moc"
