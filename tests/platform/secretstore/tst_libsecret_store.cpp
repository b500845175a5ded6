/*
 * Exercises LibsecretStore against a live Secret Service on the session D-Bus. It covers loading,
 * saving, replacing and removing items keyed by a service and an account, cancellation through a
 * stop token, and failure on a locked collection. initTestCase skips the whole case unless a
 * Secret Service is registered or activatable and its default collection exists and is unlocked,
 * so no test waits on a prompt. Every store call returns a QCoro task, which the local now()
 * helpers drive to its end. cleanupTestCase removes the two accounts that roundTrips writes, but
 * returns early when QTest::currentTestFailed() is true.
 */
#include "SecretServiceWire.h"
#include "platform/Errors.h"
#include "platform/LibsecretStore.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QTest>
#include <QUuid>

#include <functional>

using namespace veltrano;

namespace {

// Well-known bus name and object path of the Secret Service, which initTestCase and
// lockedItemFails call directly, beside the store.
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");

// libsecret answers through the event loop, which runs while a call is awaited.
template <typename T> T now(QCoro::Task<T> task)
{
    // Blocks until the task ends, answering its value or rethrowing its exception.
    return test::await(std::move(task));
}

// The same for tasks without a value; exceptions still reach the caller, which is how the tests
// see SystemError and Cancelled.
void now(QCoro::Task<void> task)
{
    test::await(std::move(task));
}

} // namespace

// Runs against the session's real Secret Service (gnome-keyring under dbus-run-session in the test
// command); skipped where none is reachable or its default keyring is not unlocked.
class LibsecretStoreTest : public QObject {
    Q_OBJECT

private:
    // The random UUID suffix gives this run a service attribute of its own, so loads that expect
    // nothing stored are not upset by items left by other runs.
    const QString m_service =
        QStringLiteral("com.veltrano.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // One store serves every test function; stopEndsTheWaitQuietly relies on it to keep working
    // after a cancelled call.
    LibsecretStore m_store;

    // The key the store looks items up by: this run's service plus the given account.
    SecretItem item(const QString &account) const { return {m_service, account}; }

private Q_SLOTS:
    void initTestCase()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no D-Bus session bus");
        const QString name = QStringLiteral("org.freedesktop.secrets");
        QDBusConnectionInterface *bus_interface = bus.interface();
        // A name that is neither running nor activatable means nothing could answer, so the case
        // is skipped rather than failed.
        if (!bus_interface->isServiceRegistered(name).value() &&
            !bus_interface->activatableServiceNames().value().contains(name))
            QSKIP("no Secret Service on the session bus");

        // Every item goes to the default collection. Without one that is unlocked, the Secret
        // Service would ask the user to create or unlock a keyring, and the test would wait on a
        // prompt that nobody answers. Neither call below prompts.
        QDBusInterface service(kSecrets, kSecretsPath, QStringLiteral("org.freedesktop.Secret.Service"), bus);
        // ReadAlias answers the object path of the collection behind the alias; the path "/" means
        // no collection has that alias.
        const QDBusReply<QDBusObjectPath> alias =
            service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
        if (!alias.isValid() || alias.value().path() == QLatin1String("/"))
            QSKIP("no default keyring (run the keychain tests through scripts/test.sh)");
        QDBusInterface collection(kSecrets, alias.value().path(),
                                  QStringLiteral("org.freedesktop.Secret.Collection"), bus);
        // An invalid variant, where the Locked property could not be read, is treated the same as
        // locked.
        const QVariant locked = collection.property("Locked");
        if (!locked.isValid() || locked.toBool())
            QSKIP("the default keyring is locked (run the keychain tests through scripts/test.sh)");
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed())
            return;
        // Both accounts that roundTrips saves; each removal is tried on its own and any exception
        // is swallowed, so one failed removal neither stops the other nor escapes the cleanup.
        for (const char *account : {"session", "pending-device-claim"}) {
            try {
                now(m_store.remove(item(QString::fromLatin1(account)), {}));
            } catch (...) {
            }
        }
    }

    void missingItemIsNothing()
    {
        try {
            // A key never saved in this run answers std::nullopt rather than throwing; any
            // SystemError is turned into a test failure that carries its description.
            QCOMPARE(now(m_store.load(item(QStringLiteral("session")), {})), std::nullopt);
            now(m_store.remove(item(QStringLiteral("session")), {})); // no error either
        } catch (const SystemError &error) {
            QFAIL(qPrintable(error.description()));
        }
    }

    void saveReplacesAndRemoveDeletes()
    {
        try {
            // A failed comparison inside roundTrips returns from roundTrips only; QTest has
            // already recorded the failure, and a SystemError still reaches the catch here.
            roundTrips();
        } catch (const SystemError &error) {
            QFAIL(qPrintable(error.description()));
        }
    }

    // A stop ends the wait at once; libsecret's late answer finds nobody waiting, and the store
    // goes on serving.
    void stopEndsTheWaitQuietly()
    {
        std::stop_source stop;
        auto loading = m_store.load(item(QStringLiteral("session")), stop.get_token());
        // No answer can have arrived yet, since the event loop has not run since the call.
        QVERIFY(!loading.isReady());
        stop.request_stop();
        // The stop alone makes the task ready, without running the event loop.
        QVERIFY(loading.isReady());
        // A cancelled load throws Cancelled rather than answering nullopt.
        QVERIFY_THROWS_EXCEPTION(Cancelled, now(std::move(loading)));
        // The same store still answers later calls; nothing is stored for this account at this
        // point.
        QCOMPARE(now(m_store.load(item(QStringLiteral("session")), {})), std::nullopt);
    }

    // An item in a collection that stays locked exists: reading it or removing it must fail, not
    // answer "nothing stored" or succeed while the item stays.
    void lockedItemFails()
    {
        // WireSecret and string maps are sent as D-Bus arguments below, so their marshalling must
        // be registered first.
        qDBusRegisterMetaType<WireSecret>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusInterface service(kSecrets, kSecretsPath, QStringLiteral("org.freedesktop.Secret.Service"), bus);
        // gnome-keyring's own interface creates and unlocks a collection without a prompt.
        QDBusInterface keyring(kSecrets, kSecretsPath,
                               QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                               bus);

        // A "plain" session carries secrets without encryption; its object path is the second
        // reply argument and goes into every WireSecret below.
        const QDBusMessage opened = service.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                                 QVariant::fromValue(QDBusVariant(QString())));
        QCOMPARE(opened.type(), QDBusMessage::ReplyMessage);
        const auto session = opened.arguments().at(1).value<QDBusObjectPath>();
        // The master password of the new collection, wrapped as a Secret Service secret in the
        // plain session.
        const WireSecret master{session, {}, "veltrano-locked-test", QStringLiteral("text/plain")};
        const QVariantMap label{{QStringLiteral("org.freedesktop.Secret.Collection.Label"),
                                 QStringLiteral("Veltrano locked test")}};
        const QDBusReply<QDBusObjectPath> created =
            keyring.call(QStringLiteral("CreateWithMasterPassword"), label, QVariant::fromValue(master));
        if (!created.isValid())
            QSKIP("the Secret Service cannot create a collection without a prompt");
        // The path of the new collection, used for the Collection interface here, for Lock and for
        // the unlock calls.
        const QString collectionPath = created.value().path();
        QDBusInterface collection(kSecrets, collectionPath,
                                  QStringLiteral("org.freedesktop.Secret.Collection"), bus);
        // However the test ends, the collection is unlocked with the same master secret and then
        // deleted.
        const auto dropCollection = qScopeGuard([&] {
            keyring.call(QStringLiteral("UnlockWithMasterPassword"), QVariant::fromValue(created.value()),
                         QVariant::fromValue(master));
            collection.call(QStringLiteral("Delete"));
        });

        // The attributes the store must match: the item created here with them is the one that
        // load and remove are then expected to find.
        const QMap<QString, QString> attributes{
            {QStringLiteral("xdg:schema"), QStringLiteral("com.veltrano.macos.GenericPassword")},
            {QStringLiteral("service"), m_service},
            {QStringLiteral("account"), QStringLiteral("locked")}};
        const QVariantMap properties{
            {QStringLiteral("org.freedesktop.Secret.Item.Label"), QStringLiteral("locked")},
            {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
        const WireSecret stored{session, {}, R"({"token":"kept"})", QStringLiteral("application/json")};
        // The trailing true asks CreateItem to replace any item with the same attributes.
        QCOMPARE(collection.call(QStringLiteral("CreateItem"), properties, QVariant::fromValue(stored), true)
                     .type(),
                 QDBusMessage::ReplyMessage);
        // After this the item exists but cannot be read until the collection is unlocked again.
        QCOMPARE(
            service.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{created.value()}))
                .type(),
            QDBusMessage::ReplyMessage);

        // The unlock prompt must fail at once rather than wait on a display for a user.
        QDBusInterface daemon(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                              QStringLiteral("org.freedesktop.DBus"), bus);
        // Sets DISPLAY and WAYLAND_DISPLAY in the bus daemon's activation environment, which
        // services it starts from then on inherit.
        const auto activation = [&](const QString &display, const QString &wayland) {
            daemon.call(
                QStringLiteral("UpdateActivationEnvironment"),
                QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("DISPLAY"), display},
                                                           {QStringLiteral("WAYLAND_DISPLAY"), wayland}}));
        };
        // Both emptied; the guard below restores the values from this process's own environment.
        activation(QString(), QString());
        const auto restoreActivation = qScopeGuard(
            [&] { activation(qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY")); });

        const SecretItem locked = item(QStringLiteral("locked"));
        // True only when the call throws a SystemError of the secret-store domain; returning
        // normally or a SystemError of another domain answers false, and other exceptions
        // propagate.
        const auto failsLocked = [](const std::function<void()> &call) {
            try {
                call();
            } catch (const SystemError &error) {
                return error.domain() == kSecretStoreDomain;
            }
            return false;
        };
        // Reading a locked item must fail, not answer nullopt.
        QVERIFY(failsLocked([&] { now(m_store.load(locked, {})); }));
        // Removing it must fail too, not succeed while the item stays.
        QVERIFY(failsLocked([&] { now(m_store.remove(locked, {})); }));

        // Once unlocked, the item was there all along and goes for good.
        QVERIFY(keyring
                    .call(QStringLiteral("UnlockWithMasterPassword"), QVariant::fromValue(created.value()),
                          QVariant::fromValue(master))
                    .type() == QDBusMessage::ReplyMessage);
        // The item created straight over D-Bus comes back through the store with its bytes
        // unchanged.
        QCOMPARE(now(m_store.load(locked, {})), QByteArray(R"({"token":"kept"})"));
        now(m_store.remove(locked, {}));
        // After the removal the item is really gone.
        QCOMPARE(now(m_store.load(locked, {})), std::nullopt);
    }

private:
    void roundTrips()
    {
        const QByteArray first = R"({"token":"one"})";
        // Seventeen bytes: fifteen of JSON, a zero byte and 0xff; the explicit length keeps the
        // embedded zero, at which the one-argument constructor would stop.
        const QByteArray second("{\"token\":\"two\"}\0\xff", 17); // any bytes survive
        now(m_store.save(item(QStringLiteral("session")), first, {}));
        QCOMPARE(now(m_store.load(item(QStringLiteral("session")), {})), first);
        // Saving again under the same key replaces the value rather than adding a second item.
        now(m_store.save(item(QStringLiteral("session")), second, {}));
        QCOMPARE(now(m_store.load(item(QStringLiteral("session")), {})), second);

        // Items are told apart by account and by service.
        QCOMPARE(now(m_store.load(item(QStringLiteral("pending-device-claim")), {})), std::nullopt);
        // Same account under another service is another key.
        QCOMPARE(now(m_store.load({m_service + QStringLiteral(".other"), QStringLiteral("session")}, {})),
                 std::nullopt);
        now(m_store.save(item(QStringLiteral("pending-device-claim")), first, {}));
        // Saving another account leaves the session item as it was.
        QCOMPARE(now(m_store.load(item(QStringLiteral("session")), {})), second);

        now(m_store.remove(item(QStringLiteral("session")), {}));
        QCOMPARE(now(m_store.load(item(QStringLiteral("session")), {})), std::nullopt);
        // Removing one account leaves the other in place.
        QCOMPARE(now(m_store.load(item(QStringLiteral("pending-device-claim")), {})), first);
        now(m_store.remove(item(QStringLiteral("pending-device-claim")), {}));
        QCOMPARE(now(m_store.load(item(QStringLiteral("pending-device-claim")), {})), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(LibsecretStoreTest)
#include "tst_libsecret_store.moc"
