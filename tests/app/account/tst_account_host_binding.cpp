#include "app/host/HostControllerFixture.h"

#include "app/account/core/AccountHostBinding.h"
#include "shared/AppError.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace veltrano;

// The binding over the real host controller: each call reaches it, and a failure the host
// controller only publishes comes back as the error the account side must stop on.
class AccountHostBindingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bindsAndUnbindsTheAccountDevice()
    {
        test::ControllerFixture fixture;
        // Paused, so that an activation saves the binding without starting the service.
        fixture.defaults->setBool(QStringLiteral("connectionServicePaused"), true);
        const auto host = fixture.make();
        HostControllerAccountBinding binding(*host);

        const DeviceIdentity identity = binding.accountDeviceIdentity();
        QCOMPARE(binding.configuration().hostId, identity.id);
        QCOMPARE(binding.accountDeviceIdentity(), identity); // kept once created
        QVERIFY(!binding.isAccountConnected());

        binding.setAccountAccess(QStringLiteral("acc-1"));
        try {
            binding.activateAccountDevice(QStringLiteral("acc-2"), identity.id, QStringLiteral("tok"));
            QFAIL("an activation for another account was accepted");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), QStringLiteral("请重新登录 Veltrano。"));
        }
        binding.activateAccountDevice(QStringLiteral("acc-1"), identity.id, QStringLiteral("tok"));
        QVERIFY(binding.isAccountConnected());
        QCOMPARE(binding.configuration().hostToken, QStringLiteral("tok"));
        QCOMPARE(binding.connection(), Connection::stopped);
        QCOMPARE(binding.status(), std::nullopt);

        binding.clearAccountDevice();
        QVERIFY(!binding.isAccountConnected());
        QCOMPARE(binding.configuration().hostToken, std::nullopt);
        QCOMPARE(binding.configuration().accountId, std::nullopt);
        QCOMPARE(binding.configuration().hostId, identity.id);
    }

    void clearFailureIsThrown()
    {
        test::ControllerFixture fixture;
        fixture.defaults->setBool(QStringLiteral("connectionServicePaused"), true);
        const auto host = fixture.make();
        HostControllerAccountBinding binding(*host);
        const DeviceIdentity identity = binding.accountDeviceIdentity();
        binding.setAccountAccess(QStringLiteral("acc-1"));
        binding.activateAccountDevice(QStringLiteral("acc-1"), identity.id, QStringLiteral("tok"));

        // A directory where the configuration file belongs: no write can replace it.
        const QString file = fixture.data.configuration();
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkdir(file));
        try {
            binding.clearAccountDevice();
            QFAIL("a failed save was not reported");
        } catch (const AppError &error) {
            QVERIFY(host->problem().has_value());
            QCOMPARE(error.message(), *host->problem());
        }
        QCOMPARE(binding.configuration().hostToken, QStringLiteral("tok"));
    }
};

QTEST_GUILESS_MAIN(AccountHostBindingTest)
#include "tst_account_host_binding.moc"
