/*
 * Checks MacAccountKeychain over test::InMemorySecretStore, whose tasks finish at once so now()
 * can unwrap them synchronously. Each keychain addresses one SecretItem made of a service and an
 * item name, so "session" and "pending-device-claim" records share a service but never each
 * other's item. The tests cover JSON round trips, byte-exact rewriting of records read back,
 * decoding failures that throw SystemError in kDecodingDomain while leaving the item untouched,
 * store refusals that surface as an AppError quoting the code, results without secret data, and
 * separate services per account origin.
 */
#include "InMemorySecretStore.h"

#include "app/account/core/MacAccountKeychain.h"
#include "app/account/types/MacPendingDeviceClaim.h"
#include "app/account/types/MacStoredSession.h"
#include "platform/Errors.h"
#include "shared/AppError.h"

#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QTest>

using namespace veltrano;

namespace {

// A developer-origin service name used as the fixed service in most tests.
const QString kService = QStringLiteral("com.veltrano.macos.account.developer.http://127.0.0.1:9");

// Every helper session carries the same account, so sessions differ only by token and
// logoutPending; leaving logoutPending unset makes save omit the key.
MacStoredSession session(const QString &token, std::optional<bool> logoutPending = std::nullopt)
{
    return {token, MacAccount{QStringLiteral("acc"), QStringLiteral("a@b.co"), std::nullopt, true},
            logoutPending};
}

// The in-memory keychain answers at once.
template <typename T> T now(QCoro::Task<T> task)
{
    return test::await(std::move(task));
}

void now(QCoro::Task<void> task)
{
    test::await(std::move(task));
}

} // namespace

class AccountKeychainTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void itemAddressing()
    {
        test::InMemorySecretStore store;
        const MacAccountKeychain keychain(store, QStringLiteral("session"), kService);
        // item() exposes the exact address the store is asked for, which the tests reuse to read
        // raw bytes.
        QCOMPARE(keychain.item(), (SecretItem{kService, QStringLiteral("session")}));
        // The default service is the one of the account origin in use.
        const MacAccountKeychain standard(store, QStringLiteral("session"));
        QCOMPARE(standard.item().service, HostConfiguration::accountKeychainService());
    }

    void sessionRoundTrip()
    {
        test::InMemorySecretStore store;
        const MacAccountKeychain keychain(store, QStringLiteral("session"), kService);
        QCOMPARE(now(keychain.load<MacStoredSession>({})), std::nullopt);

        now(keychain.save(session(QStringLiteral("t1")), {}));
        now(keychain.save(session(QStringLiteral("t2"), true), {}));
        // A second save overwrites the same item instead of adding one.
        QCOMPARE(store.itemCount(), 1);
        QCOMPARE(now(keychain.load<MacStoredSession>({})), session(QStringLiteral("t2"), true));
        QVERIFY(now(keychain.load<MacStoredSession>({}))->awaitsLogout());

        now(keychain.remove({}));
        QCOMPARE(now(keychain.load<MacStoredSession>({})), std::nullopt);
        // Removing an absent item is not an error.
        now(keychain.remove({})); // nothing there: still no error
        QCOMPARE(store.itemCount(), 0);
    }

    void pendingClaimRoundTrip()
    {
        test::InMemorySecretStore store;
        const MacAccountKeychain sessions(store, QStringLiteral("session"), kService);
        const MacAccountKeychain claims(store, QStringLiteral("pending-device-claim"), kService);
        const MacPendingDeviceClaim claim{session(QStringLiteral("t3")), QStringLiteral("ticket")};
        now(claims.save(claim, {}));
        QCOMPARE(now(claims.load<MacPendingDeviceClaim>({})), claim);
        // The claim went to its own item name, so the session keychain still finds nothing.
        QCOMPARE(now(sessions.load<MacStoredSession>({})), std::nullopt);

        // The claim is stored as one JSON object with the ticket at top level and the whole
        // session nested under "session".
        const QJsonObject stored =
            QJsonDocument::fromJson(*store.raw({kService, QStringLiteral("pending-device-claim")})).object();
        QCOMPARE(stored.value(QStringLiteral("ticket")).toString(), QStringLiteral("ticket"));
        QCOMPARE(stored.value(QStringLiteral("session")).toObject().value(QStringLiteral("token")).toString(),
                 QStringLiteral("t3"));
    }

    // A record read from the keychain and saved again keeps its text: a lone surrogate escape
    // stays an escape.
    void recordsWrittenBackAsRead()
    {
        test::InMemorySecretStore store;
        const QByteArray stored =
            R"({"account":{"email":"a\udc00@b.co","hasPassword":true,"id":"a"},"token":"t\ud800"})";
        store.saveNow({kService, QStringLiteral("session")}, stored);
        const MacAccountKeychain keychain(store, QStringLiteral("session"), kService);
        now(keychain.save(*now(keychain.load<MacStoredSession>({})), {}));
        QCOMPARE(*store.raw({kService, QStringLiteral("session")}), stored);
    }

    void storedSessionReading_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("awaitsLogout");

        // The account fragment has no email, so the rows below show email is optional while
        // hasPassword and token are required.
        const QByteArray account = R"("account":{"id":"a","hasPassword":false})";
        QTest::newRow("no logoutPending") << "{\"token\":\"t\"," + account + "}" << true << false;
        QTest::newRow("logoutPending false")
            << "{\"token\":\"t\",\"logoutPending\":false," + account + "}" << true << false;
        QTest::newRow("logoutPending true")
            << "{\"token\":\"t\",\"logoutPending\":true," + account + "}" << true << true;
        QTest::newRow("account without hasPassword")
            << QByteArray(R"({"token":"t","account":{"id":"a"}})") << false << false;
        QTest::newRow("no token") << "{" + account + "}" << false << false;
        QTest::newRow("not JSON") << QByteArray("plain text") << false << false;
    }

    void storedSessionReading()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, decodes);
        QFETCH(bool, awaitsLogout);

        test::InMemorySecretStore store;
        store.saveNow({kService, QStringLiteral("session")}, stored);
        const MacAccountKeychain keychain(store, QStringLiteral("session"), kService);
        // Each row lands in exactly one branch, and that branch asserts the row's decodes flag.
        try {
            const auto loaded = now(keychain.load<MacStoredSession>({}));
            QVERIFY(decodes);
            QCOMPARE(loaded->awaitsLogout(), awaitsLogout);
        } catch (const SystemError &error) {
            QVERIFY(!decodes);
            QCOMPARE(error.domain(), kDecodingDomain);
        }
        // A failed read leaves the item as it was.
        QCOMPARE(store.raw({kService, QStringLiteral("session")}), stored);
    }

    void logoutPendingWrittenOnlyWhenPresent()
    {
        test::InMemorySecretStore store;
        const MacAccountKeychain keychain(store, QStringLiteral("session"), kService);
        now(keychain.save(session(QStringLiteral("t")), {}));
        const QByteArray stored = *store.raw(keychain.item());
        // The saved JSON is compact, with no line breaks.
        QVERIFY(!stored.contains("logoutPending"));
        QVERIFY(!stored.contains('\n'));
    }

    void refusedAccess_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("denied") << 2;
        QTest::newRow("negative") << -25293;
        // Any refusal code, zero included, fails the operation; this differs from check, which
        // accepts zero.
        QTest::newRow("zero is still a failure") << 0;
    }

    void refusedAccess()
    {
        QFETCH(int, code);
        test::InMemorySecretStore store;
        const MacAccountKeychain keychain(store, QStringLiteral("session"), kService);
        now(keychain.save(session(QStringLiteral("secret-token")), {}));
        store.refuse(code);
        // The message embeds the refused code through %1, so a refusal with code 2 yields the same
        // text with 2 in it.
        const QString expected = QStringLiteral("无法访问钥匙串中的 Veltrano 登录信息（%1）。").arg(code);
        // Load, save and remove are tried in turn, and each must throw the same message.
        for (int operation = 0; operation < 3; ++operation) {
            try {
                if (operation == 0)
                    now(keychain.load<MacStoredSession>({}));
                else if (operation == 1)
                    now(keychain.save(session(QStringLiteral("secret-token")), {}));
                else
                    now(keychain.remove({}));
                QFAIL("a refused keychain must fail");
            } catch (const AppError &error) {
                QCOMPARE(error.message(), expected);
            }
        }
        store.refuse(std::nullopt);
        // Once the refusal is lifted the earlier save is still there, so the refused save and
        // remove changed nothing.
        QCOMPARE(now(keychain.load<MacStoredSession>({})), session(QStringLiteral("secret-token")));
    }

    // An item whose result is no secret data reads as unreadable, not as "nothing stored", and
    // stays as it was.
    void resultWithoutSecret()
    {
        test::InMemorySecretStore store;
        const MacAccountKeychain sessions(store, QStringLiteral("session"), kService);
        const MacAccountKeychain claims(store, QStringLiteral("pending-device-claim"), kService);
        now(sessions.save(session(QStringLiteral("t")), {}));
        const QByteArray stored = *store.raw(sessions.item());
        // While set, the store answers reads of an existing item with a result that carries no
        // secret data.
        store.withholdSecrets(true);
        try {
            now(sessions.load<MacStoredSession>({}));
            QFAIL("a result without a secret must fail");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), QStringLiteral("无法读取钥匙串中的 Veltrano 登录信息。"));
        }
        // An item that does not exist still reads as nothing stored even while secrets are
        // withheld.
        QCOMPARE(now(claims.load<MacPendingDeviceClaim>({})), std::nullopt);
        store.withholdSecrets(false);
        QCOMPARE(store.raw(sessions.item()), stored);
        QCOMPARE(now(sessions.load<MacStoredSession>({})), session(QStringLiteral("t")));
    }

    void check()
    {
        // A zero status returns without throwing.
        MacAccountKeychain::check(0);
        try {
            MacAccountKeychain::check(-25293);
            QFAIL("non-zero status must throw");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), QStringLiteral("无法访问钥匙串中的 Veltrano 登录信息（-25293）。"));
        }
    }

    void originsDoNotMix()
    {
        test::InMemorySecretStore store;
        const MacAccountKeychain official(
            store, QStringLiteral("session"),
            HostConfiguration::keychainService(HostConfiguration::officialRelayURL()));
        const MacAccountKeychain developer(
            store, QStringLiteral("session"),
            HostConfiguration::keychainService(QStringLiteral("http://127.0.0.1:8787")));
        // Developer origins get a service under a shared prefix, distinct from the official
        // origin's, so a session saved for one is invisible to the other.
        QVERIFY(developer.item().service.startsWith(QStringLiteral("com.veltrano.macos.account.developer.")));
        now(official.save(session(QStringLiteral("t")), {}));
        QCOMPARE(now(developer.load<MacStoredSession>({})), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(AccountKeychainTest)
#include "tst_account_keychain.moc"
