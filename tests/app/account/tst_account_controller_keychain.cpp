/*
 * Drives MacAccountController against a LibsecretStore on the real session bus, with m_standIn
 * serving the account origin once initTestCase has started it. initTestCase skips every test
 * unless the Secret Service is registered or activatable, its "default" alias resolves to a
 * collection, and that collection reports itself unlocked. Each controller comes from make, which
 * waits until it has stopped working before handing it back. All items go under a service name
 * unique to the run, and cleanupTestCase removes both item kinds by that name whatever a failed
 * test left behind.
 */
#include "AccountServiceStandIn.h"
#include "FakeAccountHost.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include "app/account/core/MacAccountController.h"
#include "platform/LibsecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QJsonArray>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace veltrano;

namespace {

} // namespace

// One pass of the account controller against the session's real Secret Service: a sign-in is
// kept across a restart and a confirmed sign-out leaves no session item. Skipped where no
// unlocked default keyring is reachable (scripts/test.sh provides one).
class AccountControllerKeychainTest : public QObject {
    Q_OBJECT

private:
    // The random UUID suffix keeps this run's items apart from other runs and from any other items
    // in the same keyring; cleanupTestCase relies on this name alone.
    const QString m_service =
        QStringLiteral("com.veltrano.test.account.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    LibsecretStore m_store;
    test::AccountServiceStandIn m_standIn;

    std::unique_ptr<MacAccountController> make(test::FakeAccountHost &host, test::FakeClock &clock)
    {
        auto controller = std::make_unique<MacAccountController>(
            host, m_store, clock, QUrl(m_standIn.origin()), m_service,
            [] { return std::optional<QString>(QStringLiteral("Mac")); });
        // The keychain answers through the event loop; the controller works until it has.
        if (!QTest::qWaitFor([&] { return !controller->isWorking(); }, test::kChildLimitMs))
            QTest::qFail("the keychain never answered", __FILE__, __LINE__);
        return controller;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no D-Bus session bus");
        const QString name = QStringLiteral("org.freedesktop.secrets");
        // An activatable name is started by the bus on first call, so either a running or an
        // activatable service is enough to go on.
        if (!bus.interface()->isServiceRegistered(name).value() &&
            !bus.interface()->activatableServiceNames().value().contains(name))
            QSKIP("no Secret Service on the session bus");
        // Never wait on a keyring prompt that nobody answers.
        QDBusInterface service(name, QStringLiteral("/org/freedesktop/secrets"),
                               QStringLiteral("org.freedesktop.Secret.Service"), bus);
        const QDBusReply<QDBusObjectPath> alias =
            service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
        // An alias path of "/" means no collection is set as default.
        if (!alias.isValid() || alias.value().path() == QLatin1String("/"))
            QSKIP("no default keyring (run the keychain tests through scripts/test.sh)");
        QDBusInterface collection(name, alias.value().path(),
                                  QStringLiteral("org.freedesktop.Secret.Collection"), bus);
        // An invalid variant means the property could not be read, which is treated like a locked
        // keyring and skipped.
        const QVariant locked = collection.property("Locked");
        if (!locked.isValid() || locked.toBool())
            QSKIP("the default keyring is locked (run the keychain tests through scripts/test.sh)");
        QVERIFY(m_standIn.start());
    }

    void cleanupTestCase()
    {
        // Swallowing every exception keeps teardown from failing on an item that was never written
        // or already removed.
        for (const char *entry : {"session", "pending-device-claim"}) {
            try {
                test::await(m_store.remove({m_service, QString::fromLatin1(entry)}, {}));
            } catch (...) {
            }
        }
    }

    void sessionSurvivesARestartUntilSignedOut()
    {
        const QString email = QStringLiteral("keychain@example.com");
        test::FakeClock clock;
        test::FakeAccountHost host;
        // Kept outside the inner scope so the second controller can be checked against it after
        // the first one is destroyed.
        QString accountID;
        {
            const auto controller = make(host, clock);
            QCOMPARE(controller->error(), std::nullopt);
            QVERIFY(test::await(controller->requestCode(MacContact::email, email, QStringLiteral("login"))));
            const QJsonArray codes = m_standIn.codes();
            // The code to use is the last one m_standIn recorded for the requestCode call above.
            const QString code = codes.last().toObject().value(QStringLiteral("code")).toString();
            QVERIFY(test::await(controller->signIn(MacContact::email, email, code, std::nullopt, false)));
            accountID = controller->account()->id;
        }
        // With the first controller gone, the session item is still in the keyring and no pending
        // claim was left.
        QVERIFY(test::await(m_store.load({m_service, QStringLiteral("session")}, {})).has_value());
        QCOMPARE(test::await(m_store.load({m_service, QStringLiteral("pending-device-claim")}, {})),
                 std::nullopt);

        test::FakeAccountHost next;
        // Copying the configuration the first host ended with makes the second host look like the
        // same host after a restart.
        next.config = host.config;
        const auto controller = make(next, clock);
        QCOMPARE(controller->account()->id, accountID);
        // Restoring from the keychain makes exactly one host call, granting access to the stored
        // account's id.
        QCOMPARE(next.calls, QStringList{QStringLiteral("access:") + accountID});

        test::await(controller->signOut());
        QCOMPARE(controller->error(), std::nullopt);
        QCOMPARE(controller->account(), std::nullopt);
        // A confirmed sign-out deletes the session item rather than marking it.
        QCOMPARE(test::await(m_store.load({m_service, QStringLiteral("session")}, {})), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(AccountControllerKeychainTest)
#include "tst_account_controller_keychain.moc"
