#include "SecretServiceWire.h"
#include "platform/Errors.h"
#include "platform/LibsecretStore.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

using namespace veltrano;

namespace {

const QString kItemPath = QStringLiteral("/org/freedesktop/secrets/collection/login/1");

} // namespace

// One item of a Secret Service, with the properties libsecret reads.
class FakeItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Item")
    Q_PROPERTY(bool Locked READ locked)
    Q_PROPERTY(QMap<QString, QString> Attributes READ attributes)
    Q_PROPERTY(QString Label READ label)
    Q_PROPERTY(qulonglong Created READ created)
    Q_PROPERTY(qulonglong Modified READ modified)

public:
    bool isLocked = false;

    bool locked() const { return isLocked; }
    QMap<QString, QString> attributes() const
    {
        return {{QStringLiteral("xdg:schema"), QStringLiteral("com.veltrano.macos.GenericPassword")},
                {QStringLiteral("service"), QStringLiteral("s")},
                {QStringLiteral("account"), QStringLiteral("session")}};
    }
    QString label() const { return QStringLiteral("session"); }
    qulonglong created() const { return 0; }
    qulonglong modified() const { return 0; }
};

// A Secret Service that finds one item and never hands over its secret: unlocking does nothing,
// and the secrets it answers leave the item out.
class FakeSecretService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")

public:
    explicit FakeSecretService(FakeItem &item) : m_item(item) {}

    // The unlock and secret requests it received.
    QStringList calls;

public Q_SLOTS:
    QDBusVariant OpenSession(const QString &algorithm, const QDBusVariant &, QDBusObjectPath &result)
    {
        if (algorithm != QLatin1String("plain"))
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("only plain"));
        result = QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/1"));
        return QDBusVariant(QString());
    }

    QList<QDBusObjectPath> SearchItems(const QMap<QString, QString> &, QList<QDBusObjectPath> &locked)
    {
        const QList<QDBusObjectPath> found{QDBusObjectPath(kItemPath)};
        locked = m_item.isLocked ? found : QList<QDBusObjectPath>();
        return m_item.isLocked ? QList<QDBusObjectPath>() : found;
    }

    QList<QDBusObjectPath> Unlock(const QList<QDBusObjectPath> &, QDBusObjectPath &prompt)
    {
        calls.append(QStringLiteral("Unlock"));
        prompt = QDBusObjectPath(QStringLiteral("/"));
        return {};
    }

    QMap<QDBusObjectPath, WireSecret> GetSecrets(const QList<QDBusObjectPath> &, const QDBusObjectPath &)
    {
        calls.append(QStringLiteral("GetSecrets"));
        return {};
    }

private:
    FakeItem &m_item;
};

// LibsecretStore against a Secret Service of our own on a private bus, for the answers a real
// keyring does not give on demand. This executable's libsecret only ever sees that bus.
class LibsecretResultsTest : public QObject {
    Q_OBJECT

private:
    QProcess m_bus;
    FakeItem m_item;
    FakeSecretService m_service{m_item};
    LibsecretStore m_store;

    // The event loop serves the bus while libsecret's call is awaited.
    std::optional<QByteArray> load() { return test::await(m_store.load({"s", "session"}, {})); }

private Q_SLOTS:
    void initTestCase()
    {
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted());
        QVERIFY(QTest::qWaitFor([this] { return m_bus.canReadLine(); }, 10'000));
        const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<WireSecret>();
        qDBusRegisterMetaType<QMap<QDBusObjectPath, WireSecret>>();
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("fake-secrets"));
        QVERIFY(bus.isConnected());
        const auto exported = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/secrets"), &m_service, exported));
        QVERIFY(bus.registerObject(kItemPath, &m_item, exported));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-secrets"));
        m_bus.terminate();
        if (!m_bus.waitForFinished(5'000))
            m_bus.kill();
        m_bus.waitForFinished(5'000);
    }

    // An unlocked item handed over without its secret is no locked item and no access failure.
    void unlockedItemWithoutSecret()
    {
        m_item.isLocked = false;
        m_service.calls.clear();
        try {
            load();
            QFAIL("an item without a secret must fail");
        } catch (const SystemError &error) {
            QCOMPARE(error.domain(), kSecretResultDomain);
        }
        QVERIFY(m_service.calls.contains(QStringLiteral("GetSecrets")));
    }

    // An item that stays locked after the unlock was offered is a refused access.
    void itemThatStaysLocked()
    {
        m_item.isLocked = true;
        m_service.calls.clear();
        try {
            load();
            QFAIL("a locked item must fail");
        } catch (const SystemError &error) {
            QCOMPARE(error.domain(), kSecretStoreDomain);
        }
        QCOMPARE(m_service.calls, QStringList{QStringLiteral("Unlock")});
    }
};

QTEST_GUILESS_MAIN(LibsecretResultsTest)
#include "tst_libsecret_results.moc"
