/*
 * Tests MacAccountController by running each account flow against a local scripted account
 * service, an in-memory secret store, a fake clock and a fake host. The tests check the requests
 * sent, the keychain writes and the host calls that each flow produces. The service is started
 * once for the whole run and reset before every test. Each test builds a Rig and seeds its
 * keychain before calling make(), because the controller reads the stored session and claim items
 * when it is constructed. Trace merges host and store callbacks into the service's request log by
 * request count, so the order across all three can be compared as one list. Helpers sign in by
 * asking for a code and then reading that code back from the service's own code log.
 */
#include "AccountServiceStandIn.h"
#include "FakeAccountHost.h"
#include "InMemorySecretStore.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include "app/account/core/DeviceName.h"
#include "app/account/core/MacAccountController.h"
#include "app/account/core/MacAccountKeychain.h"
#include "shared/ErrorDescription.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

// Keychain service name given to the controller and used by RecordingStore::raw and put. Entries
// are addressed as {kService, entry}, so an item seeded under any other service name is never seen
// by the controller.
const QString kService = QStringLiteral("com.veltrano.macos.account.developer.test");
// Account names of the two keychain items. RecordingStore reports writes to them as "save:session"
// or "remove:pending-device-claim", and trace expectations are written in that form.
const QString kSessionEntry = QStringLiteral("session");
const QString kClaimEntry = QStringLiteral("pending-device-claim");
// describeRequest strips this prefix from request paths, so trace expectations are written short,
// such as "GET devices" or "POST device/claim".
const QString kApiPrefix = QStringLiteral("/veltrano/v1/account/");

// User-facing texts, each compared exactly with error() or notice(). If the controller's wording
// changes, these must change with it, or the matching comparisons fail.
const QString kSignInFirst = QStringLiteral("请先登录 Veltrano。");
const QString kIncomplete = QStringLiteral("Veltrano 未返回完整的账号信息。");
const QString kExpired = QStringLiteral("Veltrano 登录已失效，请重新登录。");
const QString kClaimNotice = QStringLiteral("上次登录尚未确认设备绑定，请重试。");
const QString kRefreshFailed = QStringLiteral("暂时无法获取设备状态。");
const QString kMacRemoved = QStringLiteral("此 Mac 已从账号设备中移除，请重新登录。");
const QString kPhoneChanged = QStringLiteral("此 Mac 的手机连接已变更，请查看当前连接。");
const QString kVerifyOriginal = QStringLiteral("请使用验证码或现有密码验证原账号。");
const QString kSignInOriginal = QStringLiteral("请重新登录原账号，以确认设备解绑。");
const QString kClaimUnconfirmed = QStringLiteral("Veltrano 未确认这台 Mac 的设备绑定。");

// Set in initTestCase and cleared in cleanupTestCase. Every helper below and Trace's constructor
// dereference it, so they may only run inside test slots.
test::AccountServiceStandIn *service = nullptr;

// For void operations such as restore or signOut, where only completion matters and there is no
// result to check.
void run(QCoro::Task<void> task)
{
    test::await(std::move(task));
}

// The keychain in memory, telling every write as it succeeds.
class RecordingStore final : public SecretStore {
public:
    // Loads pass straight through and report nothing, so traces show only writes and removals.
    QCoro::Task<std::optional<QByteArray>> load(SecretItem item, std::stop_token stop) override
    {
        return inner.load(std::move(item), std::move(stop));
    }
    QCoro::Task<void> save(SecretItem item, QByteArray data, std::stop_token stop) override
    {
        // The note comes only after the inner save has finished. If the save throws, the co_await
        // rethrows and nothing is noted, so every "save:" entry in a trace marks a write that
        // succeeded.
        co_await inner.save(item, data, stop);
        note(QStringLiteral("save:") + item.account);
    }
    QCoro::Task<void> remove(SecretItem item, std::stop_token stop) override
    {
        co_await inner.remove(item, stop);
        // Same order as save: a removal appears in a trace only once the inner store has completed
        // it.
        note(QStringLiteral("remove:") + item.account);
    }

    // raw and put go straight to the inner store. They skip the coroutine interface and onCall, so
    // seeding and inspecting items never appear in a trace.
    std::optional<QByteArray> raw(const QString &entry) const { return inner.raw({kService, entry}); }
    void put(const QString &entry, const QByteArray &data) { inner.saveNow({kService, entry}, data); }

    // Public so that one test can copy a whole keychain into a new Rig, which stands for the next
    // start on the same machine.
    test::InMemorySecretStore inner;
    // Installed by Rig::traceInto. While it is empty, note does nothing.
    std::function<void(const QString &)> onCall;

private:
    void note(const QString &call)
    {
        if (onCall)
            onCall(call);
    }
};

// Builds "METHOD path" and removes kApiPrefix only when the path starts with it. For example,
// method POST with path kApiPrefix + "device/claim" gives "POST device/claim". A path without the
// prefix is kept whole.
QString describeRequest(const QJsonValue &request)
{
    const QJsonObject object = request.toObject();
    QString path = object.value(QStringLiteral("path")).toString();
    if (path.startsWith(kApiPrefix))
        path = path.mid(kApiPrefix.size());
    return object.value(QStringLiteral("method")).toString() + QLatin1Char(' ') + path;
}

// With from set to a count taken earlier, this returns only the requests sent after that point, as
// tests do with a saved `before`.
QStringList requestNames(const QJsonArray &requests, qsizetype from = 0)
{
    QStringList names;
    for (qsizetype i = from; i < requests.size(); ++i)
        names.append(describeRequest(requests.at(i)));
    return names;
}

// Local events (host calls, keychain writes) merged with the requests the stand-in saw, in the
// order they happened: each local event remembers how many requests had arrived by then.
class Trace {
public:
    // Requests sent before the Trace exists, such as those from setup sign-ins, fall before m_base
    // and are left out of merged().
    Trace() : m_base(service->requests().size()) {}
    // Stores the event with the number of requests seen so far. merged() places the event right
    // after exactly that many requests.
    void note(const QString &event) { m_local.append({event, service->requests().size()}); }
    // Example: m_base 2, events ("identity",3) and ("access:a",3), five requests in all. The
    // result is request 2, identity, access:a, request 3, request 4. Events with the same count
    // keep the order in which they were noted.
    QStringList merged() const
    {
        const QJsonArray requests = service->requests();
        QStringList out;
        qsizetype next = m_base;
        for (const auto &[event, count] : m_local) {
            while (next < count)
                out.append(describeRequest(requests.at(next++)));
            out.append(event);
        }
        // Requests sent after the last local event go at the end, so a trailing "GET devices"
        // still shows up.
        while (next < requests.size())
            out.append(describeRequest(requests.at(next++)));
        return out;
    }

private:
    qsizetype m_base;
    QList<std::pair<QString, qsizetype>> m_local;
};

// One controller over the stand-in, the in-memory keychain, a fake clock and a fake host.
struct Rig {
    RecordingStore store;
    test::FakeClock clock;
    test::FakeAccountHost host;
    // Stays null until make() is called. operator* and operator-> dereference it without a check.
    std::unique_ptr<MacAccountController> controller;

    // Call this only after seeding the store, because construction already reads both items and
    // calls the host. Calling it again replaces the previous controller. The name provider always
    // returns "Test Mac", which tests expect in claim bodies and in host lists.
    MacAccountController &make()
    {
        controller =
            std::make_unique<MacAccountController>(host, store, clock, QUrl(service->origin()), kService, [] {
                return std::optional<QString>(QStringLiteral("Test Mac"));
            });
        return *controller;
    }
    MacAccountController &operator*() { return *controller; }
    MacAccountController *operator->() { return controller.get(); }

    // Both lambdas capture the Trace by reference, so the Trace must live as long as the
    // controller can still call the host or the store.
    void traceInto(Trace &trace)
    {
        host.onCall = [&trace](const QString &call) { trace.note(call); };
        store.onCall = [&trace](const QString &call) { trace.note(call); };
    }

    // Decodes what is actually in the keychain, not the controller's copy in memory. This lets
    // tests check what was persisted. Returns nullopt when no session item exists.
    std::optional<MacStoredSession> storedSession() const
    {
        const auto data = store.raw(kSessionEntry);
        if (!data)
            return std::nullopt;
        return MacStoredSession::decode(QJsonDocument::fromJson(*data).object());
    }
};

// Scans the service's code log from newest to oldest, so when one contact was sent several codes
// for the same purpose, the last one wins. Returns an empty string when nothing matches.
QString latestCode(const QString &kind, const QString &value, const QString &purpose)
{
    const QJsonArray codes = service->codes();
    for (qsizetype i = codes.size() - 1; i >= 0; --i) {
        const QJsonObject code = codes.at(i).toObject();
        if (code.value(QStringLiteral("kind")).toString() == kind &&
            code.value(QStringLiteral("value")).toString() == value &&
            code.value(QStringLiteral("purpose")).toString() == purpose)
            return code.value(QStringLiteral("code")).toString();
    }
    return {};
}

// Returns false when the code request did not report sent(), including when tryAwait gives no
// result. Otherwise it returns signIn's result, which is also false when later steps such as the
// claim or the device list fail after the account is set.
bool signInByCode(MacAccountController &controller, const QString &email)
{
    const auto sent =
        test::tryAwait(controller.codeRequestResult(MacContact::email, email, QStringLiteral("login")));
    // Only an exact sent() counts. A retryAfter or failed() result stops the sign-in before any
    // code lookup.
    if (sent != MacCodeRequestResult::sent())
        return false;
    const QString code = latestCode(QStringLiteral("email"), email, QStringLiteral("login"));
    return test::await(controller.signIn(MacContact::email, email, code, std::nullopt, false));
}

// Counts every matching request since the last service reset, not since some chosen point in the
// test.
int countRequests(const QString &name)
{
    return int(requestNames(service->requests()).count(name));
}

// Returns the newest request with this name, or an empty object when there is none. Callers then
// read an empty body and an empty bearer.
QJsonObject lastRequest(const QString &name)
{
    const QJsonArray requests = service->requests();
    for (qsizetype i = requests.size() - 1; i >= 0; --i) {
        if (describeRequest(requests.at(i)) == name)
            return requests.at(i).toObject();
    }
    return {};
}

// The service records the body as JSON text. When the text is absent or not valid JSON, this gives
// an empty object.
QJsonObject bodyOf(const QJsonObject &request)
{
    return QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8()).object();
}

// Returns an empty string when there is no authorization header. This matches the null `none`
// bearer expected for requests sent without a token.
QString bearerOf(const QJsonObject &request)
{
    return request.value(QStringLiteral("headers"))
        .toObject()
        .value(QStringLiteral("authorization"))
        .toString();
}

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Encodes a session with a fixed email. logoutPending is unset by default, not false, so seeded
// sessions only carry the flag when a test asks for it.
QByteArray sessionData(const QString &token, const QString &account, std::optional<bool> logoutPending = {})
{
    const MacStoredSession session{
        token, MacAccount{account, QStringLiteral("x@example.com"), std::nullopt, false}, logoutPending};
    return QJsonDocument(session.encode()).toJson(QJsonDocument::Compact);
}

// The claim's inner session has its own token and account and carries no logout flag. Its ticket
// is always "ticket-1". This lets a claim name a different account from the session item beside
// it.
QByteArray claimData(const QString &token, const QString &account)
{
    const MacPendingDeviceClaim claim{
        MacStoredSession{
            token, MacAccount{account, QStringLiteral("x@example.com"), std::nullopt, false}, {}},
        QStringLiteral("ticket-1")};
    return QJsonDocument(claim.encode()).toJson(QJsonDocument::Compact);
}

} // namespace

class AccountControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One service serves every test. The global pointer is set only after start() has succeeded.
    void initTestCase()
    {
        m_service = std::make_unique<test::AccountServiceStandIn>();
        QVERIFY(m_service->start());
        service = m_service.get();
    }

    void cleanupTestCase()
    {
        service = nullptr;
        m_service.reset();
    }

    // Tests rely on this to empty the request log. For example, several tests expect
    // requests().size() to be exactly 0 before they act.
    void init() { service->reset(); }

    // Each row seeds zero, one or two keychain items and states what the controller shows right
    // after construction: the account id, the claim flag, the host calls and whether an error was
    // set.
    void construction_data()
    {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QByteArray>("claim");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("claimPending");
        QTest::addColumn<QStringList>("hostCalls");
        QTest::addColumn<bool>("failed");

        const QByteArray signedIn = sessionData(QStringLiteral("t"), QStringLiteral("acc"));
        // With nothing stored, construction still tells the host that there is no account
        // ("access:nil").
        QTest::newRow("no items") << QByteArray() << QByteArray() << QString() << false
                                  << QStringList{QStringLiteral("access:nil")} << false;
        QTest::newRow("signed in") << signedIn << QByteArray() << QStringLiteral("acc") << false
                                   << QStringList{QStringLiteral("access:acc")} << false;
        // With a logout pending, the account is loaded and shown, but the host is not called at
        // all.
        QTest::newRow("logout pending")
            << sessionData(QStringLiteral("t"), QStringLiteral("acc"), true) << QByteArray()
            << QStringLiteral("acc") << false << QStringList() << false;
        // When a claim sits beside a session, the session's account ("acc") is shown and the claim
        // is flagged, but the host gets no access call until the claim settles.
        QTest::newRow("session and claim")
            << signedIn << claimData(QStringLiteral("t2"), QStringLiteral("acc2")) << QStringLiteral("acc")
            << true << QStringList() << false;
        // An unreadable claim item hides a session that is readable, and sets an error.
        QTest::newRow("claim unreadable")
            << signedIn << QByteArray("{not json") << QString() << false << QStringList() << true;
        // A session item that parses as JSON but has only a token cannot be decoded, so it is
        // reported as an error.
        QTest::newRow("session unreadable")
            << QByteArray("{\"token\":\"t\"}") << QByteArray() << QString() << false << QStringList() << true;
    }

    void construction()
    {
        QFETCH(QByteArray, session);
        QFETCH(QByteArray, claim);
        QFETCH(QString, account);
        QFETCH(bool, claimPending);
        QFETCH(QStringList, hostCalls);
        QFETCH(bool, failed);

        Rig rig;
        if (!session.isEmpty())
            rig.store.put(kSessionEntry, session);
        if (!claim.isEmpty())
            rig.store.put(kClaimEntry, claim);
        MacAccountController &controller = rig.make();

        QCOMPARE(controller.account() ? controller.account()->id : QString(), account);
        QCOMPARE(controller.claimPending(), claimPending);
        QCOMPARE(rig.host.calls, hostCalls);
        QCOMPARE(controller.error().has_value(), failed);
        // The expected error text comes from MacAccountKeychain itself. Both items are loaded in
        // the same order as a start would load them, and the first exception is caught. In "claim
        // unreadable" the session loads and the claim throws.
        if (failed) {
            // The keychain store's own text for the item that failed.
            QString expected;
            try {
                const MacAccountKeychain sessions(rig.store, kSessionEntry, kService);
                const MacAccountKeychain claims(rig.store, kClaimEntry, kService);
                test::await(sessions.load<MacStoredSession>({}));
                test::await(claims.load<MacPendingDeviceClaim>({}));
            } catch (const std::exception &error) {
                expected = describe(error);
            }
            QCOMPARE(*controller.error(), expected);
        }
        // Construction never leaves an operation running, and it never fills the device list,
        // whatever the row.
        QVERIFY(!controller.isWorking());
        QCOMPARE(controller.devices(), std::nullopt);
    }

    // With no session, restore sends nothing, and the only host call is the one made during
    // construction.
    void restoreWithoutSessionDoesNothing()
    {
        Rig rig;
        run(rig.make().restore());
        QCOMPARE(service->requests().size(), 0);
        QCOMPARE(rig.host.calls, QStringList{QStringLiteral("access:nil")});
    }

    // A claim with no session leads only to a notice. No request is sent, and finishing the claim
    // is left to retryDeviceClaim.
    void restoreWithPendingClaimOnlyShowsTheNotice()
    {
        Rig rig;
        rig.store.put(kClaimEntry, claimData(QStringLiteral("t"), QStringLiteral("acc")));
        MacAccountController &controller = rig.make();
        run(controller.restore());
        QCOMPARE(controller.notice(), kClaimNotice);
        QCOMPARE(service->requests().size(), 0);
    }

    void restoreTrace()
    {
        const QString email = QStringLiteral("restore@example.com");
        Rig first;
        QVERIFY(signInByCode(first.make(), email));
        const QString accountID = first->account()->id;
        // Destroying the first controller leaves its keychain and host config behind, and the next
        // Rig copies both to act as a restart.
        first.controller.reset();

        // The next start, on the same keychain, with the host still bound to the account.
        Rig rig;
        rig.store.inner = first.store.inner;
        rig.host.config = first.host.config;
        MacAccountController &controller = rig.make();
        // A stored session with no claim gives the host access to the account during construction,
        // before restore runs.
        QCOMPARE(rig.host.calls, QStringList{QStringLiteral("access:") + accountID});
        QVERIFY(rig.host.isAccountConnected());

        Trace trace;
        rig.traceInto(trace);
        run(controller.restore());

        // Restore confirms the session with GET me and checks the device list before the host is
        // registered again. After activation, a second GET devices loads the list that now
        // includes this Mac.
        QCOMPARE(
            trace.merged(),
            (QStringList{QStringLiteral("GET me"), QStringLiteral("GET devices"), QStringLiteral("identity"),
                         QStringLiteral("POST device/host"), QStringLiteral("access:") + accountID,
                         QStringLiteral("activate:") + accountID, QStringLiteral("GET devices")}));
        QCOMPARE(controller.error(), std::nullopt);
        QCOMPARE(controller.account()->id, accountID);
        QVERIFY(!controller.isWorking());
        QVERIFY(controller.devices().has_value());
        QCOMPARE(controller.devices()->hosts.size(), 1);
        QCOMPARE(controller.devices()->hosts.first().name, QStringLiteral("Test Mac"));
    }

    void restoreWithRemovedMacEndsWithoutRegistering()
    {
        Rig first;
        QVERIFY(signInByCode(first.make(), QStringLiteral("removed@example.com")));
        first.controller.reset();

        Rig rig;
        rig.store.inner = first.store.inner;
        rig.host.config = first.host.config;
        MacAccountController &controller = rig.make();
        // An empty host list means this Mac is no longer on the account. Restore must stop after
        // GET devices, without POST device/host, and then drop the session and clear the host.
        service->script(json(R"({"path":"devices","body":{"hosts":[],"phones":[]}})"));
        const qsizetype before = service->requests().size();
        run(controller.restore());

        QCOMPARE(requestNames(service->requests(), before),
                 (QStringList{QStringLiteral("GET me"), QStringLiteral("GET devices")}));
        QCOMPARE(controller.account(), std::nullopt);
        QCOMPARE(controller.notice(), kMacRemoved);
        QCOMPARE(controller.error(), std::nullopt);
        QCOMPARE(rig.store.raw(kSessionEntry), std::nullopt);
        QVERIFY(rig.host.calls.contains(QStringLiteral("clear")));
        // Access is taken away from the host last, after the host has been cleared.
        QCOMPARE(rig.host.calls.last(), QStringLiteral("access:nil"));
    }

    void restoreReplyWithEmptyTokenFails()
    {
        Rig rig;
        rig.store.put(kSessionEntry, sessionData(QStringLiteral("t"), QStringLiteral("acc")));
        MacAccountController &controller = rig.make();
        service->script(
            json(R"({"path":"me","body":{"account":{"id":"acc","hasPassword":false},"token":""}})"));
        run(controller.restore());
        QCOMPARE(controller.error(), kIncomplete);
        // The incomplete reply does not overwrite the stored token, which is still "t".
        QCOMPARE(rig.storedSession()->token, QStringLiteral("t"));
        QVERIFY(!controller.isWorking());
    }

    // A claim item that cannot be read at start leaves the session loaded but unshown; restoring
    // that session must show it before the host runs for it.
    void restoreShowsSessionLoadedBesideUnreadableClaim()
    {
        Rig first;
        QVERIFY(signInByCode(first.make(), QStringLiteral("mend@example.com")));
        const QString accountID = first->account()->id;
        first.controller.reset();

        Rig rig;
        rig.store.inner = first.store.inner;
        // The broken claim item makes construction fail, so the session in the keychain is loaded
        // but no account is shown.
        rig.store.put(kClaimEntry, QByteArray("{broken"));
        rig.host.config = first.host.config;
        MacAccountController &controller = rig.make();
        QCOMPARE(controller.account(), std::nullopt);
        QVERIFY(controller.error().has_value());

        run(controller.restore());
        QVERIFY(rig.host.calls.contains(QStringLiteral("activate:") + accountID));
        QVERIFY(controller.account().has_value());
        QCOMPARE(controller.account()->id, accountID);
    }

    void codeSignInTrace()
    {
        const QString email = QStringLiteral("trace@example.com");
        Rig rig;
        MacAccountController &controller = rig.make();
        // Drops the "access:nil" from construction, so only calls made by the sign-in are left.
        rig.host.calls.clear();
        Trace trace;
        rig.traceInto(trace);
        // The spy is created before the sign-in, so it counts every change the sign-in makes
        // visible.
        QSignalSpy changes(&controller, &MacAccountController::changed);

        QVERIFY(signInByCode(controller, email));
        const QString id = controller.account()->id;
        // The claim item is written right after verify, and the session only after the claim is
        // accepted. The claim item is removed only after the host has been activated. Between
        // verify and activation the claim item always exists, and retryDeviceClaim can finish the
        // claim from it.
        QCOMPARE(trace.merged(),
                 (QStringList{QStringLiteral("POST code"), QStringLiteral("POST verify"),
                              QStringLiteral("save:pending-device-claim"), QStringLiteral("identity"),
                              QStringLiteral("POST device/claim"), QStringLiteral("save:session"),
                              QStringLiteral("access:") + id, QStringLiteral("access:") + id,
                              QStringLiteral("activate:") + id, QStringLiteral("remove:pending-device-claim"),
                              QStringLiteral("GET devices")}));
        QCOMPARE(controller.confirmedDeviceClaims(), 1);
        QVERIFY(!controller.claimPending());
        QVERIFY(!controller.isWorking());
        QCOMPARE(controller.error(), std::nullopt);
        QVERIFY(rig.host.isAccountConnected());
        // The device name from Rig's provider is sent in the claim request.
        QCOMPARE(
            bodyOf(lastRequest(QStringLiteral("POST device/claim"))).value(QStringLiteral("name")).toString(),
            QStringLiteral("Test Mac"));
        QCOMPARE(rig.store.raw(kClaimEntry), std::nullopt);
        QCOMPARE(rig.storedSession()->account.id, id);
        QVERIFY(changes.count() > 0);
    }

    // Only 404 with claim_not_found drops the claim. Every other failure keeps it, both in memory
    // and in the keychain, so it can be retried.
    void claimFailure_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("text");

        QTest::newRow("404") << QByteArray(R"({"status":404,"error":"claim_not_found"})") << true
                             << QStringLiteral("找不到此请求。请重新发起操作。");
        // A status with no special text is shown as a generic service message that includes the
        // status code.
        QTest::newRow("408") << QByteArray(R"({"status":408})") << false
                             << QStringLiteral("Veltrano 账号服务暂时无法完成操作（408）。");
        QTest::newRow("429") << QByteArray(R"({"status":429})") << false
                             << QStringLiteral("操作过于频繁，请稍后再试。");
        QTest::newRow("500") << QByteArray(R"({"status":500})") << false
                             << QStringLiteral("Veltrano 账号服务暂时无法完成操作（500）。");
        // A reply that is not ok, or that has no host token, is treated the same way: the claim is
        // kept and the unconfirmed text is shown.
        QTest::newRow("ok false") << QByteArray(R"({"body":{"ok":false,"hostToken":"h"}})") << false
                                  << kClaimUnconfirmed;
        QTest::newRow("no host token") << QByteArray(R"({"body":{"ok":true}})") << false << kClaimUnconfirmed;
    }

    void claimFailure()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, dropped);
        QFETCH(QString, text);

        const QString email = QStringLiteral("claim@example.com");
        Rig rig;
        MacAccountController &controller = rig.make();
        QJsonObject script = QJsonDocument::fromJson(reply).object();
        // Adding the path makes the scripted reply apply only to the claim request, so the code
        // and verify requests succeed.
        script.insert(QStringLiteral("path"), QStringLiteral("device/claim"));
        service->script(script);

        // The failed claim makes the whole sign-in return false. No session is stored, no account
        // is shown and the host is never activated.
        QVERIFY(!signInByCode(controller, email));
        QCOMPARE(controller.error(), text);
        QCOMPARE(controller.claimPending(), !dropped);
        QCOMPARE(rig.store.raw(kClaimEntry).has_value(), !dropped);
        QCOMPARE(rig.store.raw(kSessionEntry), std::nullopt);
        QCOMPARE(controller.account(), std::nullopt);
        QVERIFY(!rig.host.calls.join(QLatin1Char(' ')).contains(QStringLiteral("activate")));
        QVERIFY(!controller.isWorking());
        if (dropped)
            return;

        // The kept claim is retried with the same ticket, and this time the service takes it.
        const QString ticket = bodyOf(lastRequest(QStringLiteral("POST device/claim")))
                                   .value(QStringLiteral("claim"))
                                   .toString();
        // The retry succeeds here, so the scripted failure did not answer this second claim
        // request.
        run(controller.retryDeviceClaim());
        QCOMPARE(controller.error(), std::nullopt);
        QCOMPARE(bodyOf(lastRequest(QStringLiteral("POST device/claim")))
                     .value(QStringLiteral("claim"))
                     .toString(),
                 ticket);
        QVERIFY(!controller.claimPending());
        QVERIFY(controller.account().has_value());
        QCOMPARE(controller.confirmedDeviceClaims(), 1);
    }

    void refusedActivationKeepsSessionAndClaim()
    {
        const QString email = QStringLiteral("activation@example.com");
        Rig rig;
        MacAccountController &controller = rig.make();
        // The fake host refuses activation, so the flow fails after the claim has already been
        // accepted.
        rig.host.refuseActivation = true;
        // Answered without taking the ticket, so that the retry can claim with it for real.
        service->script(json(R"({"path":"device/claim","body":{"ok":true,"hostToken":"host-token-1"}})"));

        QVERIFY(!signInByCode(controller, email));
        // The error is the fake host's text asking the user to sign in again.
        QCOMPARE(controller.error(), QStringLiteral("请重新登录 Veltrano。"));
        // By then the session is stored and shown, but the claim is kept and no claim counts as
        // confirmed.
        QVERIFY(controller.account().has_value());
        QVERIFY(rig.storedSession().has_value());
        QVERIFY(controller.claimPending());
        QVERIFY(rig.store.raw(kClaimEntry).has_value());
        QCOMPARE(controller.confirmedDeviceClaims(), 0);

        rig.host.refuseActivation = false;
        const QString ticket = bodyOf(lastRequest(QStringLiteral("POST device/claim")))
                                   .value(QStringLiteral("claim"))
                                   .toString();
        run(controller.retryDeviceClaim());
        // The retry sends a second claim request with the same ticket, and the service really
        // accepts it this time.
        QCOMPARE(countRequests(QStringLiteral("POST device/claim")), 2);
        QCOMPARE(bodyOf(lastRequest(QStringLiteral("POST device/claim")))
                     .value(QStringLiteral("claim"))
                     .toString(),
                 ticket);
        QCOMPARE(controller.error(), std::nullopt);
        QVERIFY(!controller.claimPending());
        QCOMPARE(controller.confirmedDeviceClaims(), 1);
        QVERIFY(rig.host.isAccountConnected());
    }

    void retryWithoutClaimDoesNothing()
    {
        Rig rig;
        MacAccountController &controller = rig.make();
        // With no session, this only sets the sign-in-first error.
        run(controller.retryRegistration()); // publishes "please sign in"
        QCOMPARE(controller.error(), kSignInFirst);
        // The spy starts after that error is set, so it sees only what retryDeviceClaim does. With
        // no claim, nothing changes.
        QSignalSpy changes(&controller, &MacAccountController::changed);
        run(controller.retryDeviceClaim());
        QCOMPARE(changes.count(), 0);
        QCOMPARE(controller.error(), kSignInFirst);
    }

    // Each row runs one operation over a stored session with token "tok-1". It gives the single
    // request expected, with its bearer and body. An empty path means the controller refuses the
    // operation locally.
    void requests_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("purpose");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("logoutPending");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("bearer");
        QTest::addColumn<QByteArray>("body");

        const QString none;
        const QString session = QStringLiteral("Bearer tok-1");
        QTest::newRow("code for login")
            << "code"
            << "login" << none << none << false << false << "code" << none
            << QByteArray(R"({"kind":"email","value":"a@b.co","purpose":"login"})");
        QTest::newRow("code for reset")
            << "code"
            << "reset" << none << none << false << false << "code" << none
            << QByteArray(R"({"kind":"email","value":"a@b.co","purpose":"reset"})");
        // Only a code request for linking carries the session token. Login and reset code requests
        // are sent without it.
        QTest::newRow("code for link") << "code"
                                       << "link" << none << none << false << false << "code" << session
                                       << QByteArray(R"({"kind":"email","value":"a@b.co","purpose":"link"})");
        // A pending logout does not block a login code, because a sign-in can confirm the logout.
        QTest::newRow("code for login, logout pending")
            << "code"
            << "login" << none << none << false << true << "code" << none
            << QByteArray(R"({"kind":"email","value":"a@b.co","purpose":"login"})");
        // A reset code is refused locally while a logout is pending.
        QTest::newRow("code for reset, logout pending")
            << "code"
            << "reset" << none << none << false << true << QString() << none << QByteArray();
        // The code is trimmed before sending, " 123456 " becoming "123456", and so is the contact
        // value.
        QTest::newRow("verify") << "signIn" << none << " 123456 " << none << false << false << "verify"
                                << none << QByteArray(R"({"kind":"email","value":"a@b.co","code":"123456"})");
        // While a logout is pending, verify adds existingOnly:true, so only an existing account
        // can be signed in.
        QTest::newRow("verify, logout pending")
            << "signIn" << none << "123456" << none << false << true << "verify" << none
            << QByteArray(R"({"kind":"email","value":"a@b.co","code":"123456","existingOnly":true})");
        // Unlike the code, the password is sent exactly as typed, spaces included.
        QTest::newRow("password") << "signIn" << none << none << " p w " << false << false << "password/login"
                                  << none
                                  << QByteArray(R"({"kind":"email","value":"a@b.co","password":" p w "})");
        // With a logout pending, a password sign-in also forwards the code to password/login.
        QTest::newRow("password and code, logout pending")
            << "signIn" << none << "1"
            << "pw" << false << true << "password/login" << none
            << QByteArray(R"({"kind":"email","value":"a@b.co","password":"pw","code":"1"})");
        // reset set to true sends the password and code to password/reset instead.
        QTest::newRow("reset") << "signIn" << none << "2"
                               << "pw" << true << false << "password/reset" << none
                               << QByteArray(
                                      R"({"kind":"email","value":"a@b.co","password":"pw","code":"2"})");
        // A password reset is refused locally while a logout is pending.
        QTest::newRow("reset, logout pending") << "signIn" << none << "2"
                                               << "pw" << true << true << QString() << none << QByteArray();
    }

    void requests()
    {
        QFETCH(QString, operation);
        QFETCH(QString, purpose);
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(bool, reset);
        QFETCH(bool, logoutPending);
        QFETCH(QString, path);
        QFETCH(QString, bearer);
        QFETCH(QByteArray, body);

        Rig rig;
        rig.store.put(kSessionEntry, sessionData(QStringLiteral("tok-1"), QStringLiteral("acc"),
                                                 logoutPending ? std::optional<bool>(true) : std::nullopt));
        MacAccountController &controller = rig.make();
        // Refused with a code of no meaning, so that nothing follows the request.
        if (!path.isEmpty())
            service->script(QJsonObject{{QStringLiteral("path"), path},
                                        {QStringLiteral("status"), 400},
                                        {QStringLiteral("error"), QStringLiteral("probe")}});
        const QString value = QStringLiteral(" a@b.co \n");
        // A null QString, which is the `none` value, becomes nullopt. An empty string that is not
        // null would still be passed on.
        const auto optional = [](const QString &text) {
            return text.isNull() ? std::nullopt : std::optional<QString>(text);
        };
        if (operation == QStringLiteral("code"))
            test::tryAwait(controller.codeRequestResult(MacContact::email, value, purpose));
        else
            test::await(
                controller.signIn(MacContact::email, value, optional(code), optional(password), reset));

        QVERIFY(!controller.isWorking());
        const QJsonArray requests = service->requests();
        // A locally refused operation sends nothing and asks the user to verify the original
        // account.
        if (path.isEmpty()) {
            QCOMPARE(requests.size(), 0);
            QCOMPARE(controller.error(), kVerifyOriginal);
            return;
        }
        QCOMPARE(requests.size(), 1);
        const QJsonObject request = requests.first().toObject();
        QCOMPARE(describeRequest(request), QStringLiteral("POST ") + path);
        QCOMPARE(bearerOf(request), bearer);
        QCOMPARE(bodyOf(request), QJsonDocument::fromJson(body).object());
        // A refusal of no meaning never ends the session.
        QVERIFY(controller.account().has_value());
    }

    // Both a retryAfter of "0" and a missing one give failed() instead of retryAfter(0).
    void codeRequestRetryAfter_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("seconds");
        QTest::newRow("30 s") << QByteArray(R"({"status":429,"retryAfter":"30"})") << 30;
        QTest::newRow("0 s") << QByteArray(R"({"status":429,"retryAfter":"0"})") << 0;
        QTest::newRow("no header") << QByteArray(R"({"status":429})") << 0;
    }

    void codeRequestRetryAfter()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, seconds);
        Rig rig;
        MacAccountController &controller = rig.make();
        QJsonObject script = QJsonDocument::fromJson(reply).object();
        script.insert(QStringLiteral("path"), QStringLiteral("code"));
        service->script(script);
        const auto result = test::tryAwait(controller.codeRequestResult(
            MacContact::email, QStringLiteral("a@b.co"), QStringLiteral("login")));
        QVERIFY(result);
        // A positive number of seconds is passed through as retryAfter. Whatever the row, the
        // error shows the too-frequent text.
        QCOMPARE(*result,
                 seconds > 0 ? MacCodeRequestResult::retryAfter(seconds) : MacCodeRequestResult::failed());
        QCOMPARE(controller.error(), QStringLiteral("操作过于频繁，请稍后再试。"));
    }

    void invalidCodeMarksTheSignIn_data()
    {
        QTest::addColumn<bool>("withCode");
        QTest::newRow("code") << true;
        QTest::newRow("password only") << false;
    }

    void invalidCodeMarksTheSignIn()
    {
        QFETCH(bool, withCode);
        Rig rig;
        MacAccountController &controller = rig.make();
        // Both sign-in endpoints are scripted, so the row decides which of them is reached.
        service->script(json(R"({"path":"password/login","status":400,"error":"invalid_code"})"));
        service->script(json(R"({"path":"verify","status":400,"error":"invalid_code"})"));
        const bool signedIn = test::await(
            controller.signIn(MacContact::email, QStringLiteral("a@b.co"),
                              withCode ? std::optional<QString>(QStringLiteral("1")) : std::nullopt,
                              withCode ? std::nullopt : std::optional<QString>(QStringLiteral("pw")), false));
        QVERIFY(!signedIn);
        // invalidSignInCode is set only when a code was actually sent. A password-only refusal
        // shows the same text but leaves the flag false.
        QCOMPARE(controller.invalidSignInCode(), withCode);
        QCOMPARE(controller.error(), QStringLiteral("验证码不正确或已过期。"));
    }

    // Only a 401 to a request that carried the session's token says that token is spent.
    void unauthorizedEndsOnlyItsOwnSession_data()
    {
        QTest::addColumn<QString>("purpose");
        QTest::addColumn<bool>("ends");
        QTest::newRow("login code") << "login" << false;
        QTest::newRow("reset code") << "reset" << false;
        QTest::newRow("link code") << "link" << true;
    }

    void unauthorizedEndsOnlyItsOwnSession()
    {
        QFETCH(QString, purpose);
        QFETCH(bool, ends);
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("own@example.com")));
        MacAccountController &controller = *rig;
        // Only the link code request carries the session token, so only that row ends the session.
        // kExpired is shown in every row.
        service->script(json(R"({"path":"code","status":401,"error":"unauthorized"})"));
        test::tryAwait(
            controller.codeRequestResult(MacContact::email, QStringLiteral("b@example.com"), purpose));
        QCOMPARE(controller.error(), kExpired);
        QCOMPARE(controller.account().has_value(), !ends);
        QCOMPARE(rig.storedSession().has_value(), !ends);
        // Clearing the host goes together with ending the session.
        QCOMPARE(rig.host.calls.contains(QStringLiteral("clear")), ends);
    }

    // A spent token while a logout is pending: this Mac stays bound until the service confirms
    // the logout, so the logout stays pending and waits for the sign-in that can confirm it. A 401
    // to a request sent without the token says nothing of it: its text is shown, nothing else.
    void unauthorizedWhileLogoutPendingKeepsIt_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("purpose"); // of a code request
        QTest::addColumn<bool>("tokenSpent");
        QTest::newRow("link code") << "code"
                                   << "link" << true;
        QTest::newRow("password change") << "password" << QString() << true;
        QTest::newRow("login code, without the token") << "code"
                                                       << "login" << false;
    }

    void unauthorizedWhileLogoutPendingKeepsIt()
    {
        QFETCH(QString, path);
        QFETCH(QString, purpose);
        QFETCH(bool, tokenSpent);
        const QString email = QStringLiteral("pending-401@example.com");
        // Code cooldown is set to zero, so the final sign-in can ask for a second login code for
        // the same address.
        service->control("POST", QStringLiteral("settings"),
                         QJsonObject{{QStringLiteral("codeCooldownMs"), 0}});
        Rig rig;
        QVERIFY(signInByCode(rig.make(), email));
        MacAccountController &controller = *rig;
        // The logout request fails with 503, so signOut leaves the logout pending and the session
        // in place.
        service->script(json(R"({"path":"device/logout","status":503})"));
        run(controller.signOut());
        QVERIFY(controller.logoutPending());

        service->script(QJsonObject{{QStringLiteral("path"), path},
                                    {QStringLiteral("status"), 401},
                                    {QStringLiteral("error"), QStringLiteral("unauthorized")}});
        // Saved so the test can show that a spent token does not change the stored session.
        const std::optional<MacStoredSession> pending = rig.storedSession();
        if (path == QStringLiteral("code"))
            test::tryAwait(
                controller.codeRequestResult(MacContact::phone, QStringLiteral("+8613800000000"), purpose));
        else
            test::await(controller.savePassword(QStringLiteral("pw"), std::nullopt));
        // For the code path, the count also includes the first sign-in's code request.
        QCOMPARE(countRequests(QStringLiteral("POST ") + path), path == QStringLiteral("code") ? 2 : 1);
        // A spent token asks the user to sign in to the original account. A 401 on a request
        // without the token only shows kExpired.
        QCOMPARE(controller.error(), tokenSpent ? kSignInOriginal : kExpired);
        QCOMPARE(controller.logoutNeedsSignIn(), tokenSpent);
        QCOMPARE(rig.storedSession(), pending);
        QVERIFY(controller.logoutPending());
        QVERIFY(controller.account().has_value());
        QVERIFY(rig.storedSession()->awaitsLogout());
        QVERIFY(!rig.host.calls.contains(QStringLiteral("clear")));

        // The same account's sign-in confirms the logout.
        QVERIFY(signInByCode(controller, email));
        QCOMPARE(countRequests(QStringLiteral("POST device/logout")), 2);
        QCOMPARE(controller.account(), std::nullopt);
        QVERIFY(!controller.logoutPending());
        QVERIFY(!controller.logoutNeedsSignIn());
        QCOMPARE(rig.store.raw(kSessionEntry), std::nullopt);
    }

    // Another account's sign-in drops the list and the status text of the one before, even when
    // its own list does not arrive; the same account's keeps them.
    void signInOfAnotherAccountClearsTheDevices_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("another account") << "second@example.com" << true;
        QTest::newRow("the same account") << "first@example.com" << false;
    }

    void signInOfAnotherAccountClearsTheDevices()
    {
        QFETCH(QString, next);
        QFETCH(bool, cleared);
        const QString first = QStringLiteral("first@example.com");
        service->control("POST", QStringLiteral("settings"),
                         QJsonObject{{QStringLiteral("codeCooldownMs"), 0}});
        Rig rig;
        QVERIFY(signInByCode(rig.make(), first));
        MacAccountController &controller = *rig;
        const QString firstID = controller.account()->id;
        // The service gets one phone for the first account, and a refresh shows it.
        service->control(
            "POST", QStringLiteral("phone"),
            QJsonObject{{QStringLiteral("account"), first}, {QStringLiteral("id"), QStringLiteral("p1")}});
        run(controller.refreshDevices(false));
        QCOMPARE(controller.devices()->phones.size(), 1);
        // A failing refresh keeps the old list and sets the refresh error text.
        service->script(json(R"({"path":"devices","status":500})"));
        run(controller.refreshDevices(false));
        QCOMPARE(controller.deviceRefreshError(), kRefreshFailed);

        // The next sign-in's list request fails, so signInByCode returns false even though the
        // account is set.
        service->script(json(R"({"path":"devices","status":500})"));
        QVERIFY(!signInByCode(controller, next)); // signed in, but its list failed
        QVERIFY(controller.account().has_value());
        // Equal ids mean the same account signed in again, and in that case the old list and its
        // error are kept.
        QCOMPARE(controller.account()->id == firstID, !cleared);
        QCOMPARE(controller.devices().has_value(), !cleared);
        QCOMPARE(controller.deviceRefreshError().has_value(), !cleared);
    }

    // The progress a refresh shows ends with it, also the progress of a refresh that joined a
    // running one.
    void refreshClearsItsProgress_data()
    {
        QTest::addColumn<bool>("joins");
        QTest::addColumn<int>("status");
        QTest::newRow("alone") << false << 200;
        QTest::newRow("alone, failed") << false << 500;
        QTest::newRow("joining a running refresh") << true << 200;
    }

    void refreshClearsItsProgress()
    {
        QFETCH(bool, joins);
        QFETCH(int, status);
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("progress@example.com")));
        MacAccountController &controller = *rig;
        // The reply includes this Mac's own host id, so the refresh does not take this Mac as
        // removed.
        const QJsonObject self{{QStringLiteral("id"), *rig.host.config.hostId},
                               {QStringLiteral("name"), QStringLiteral("Test Mac")}};
        // The 300 ms delay keeps the first refresh running long enough for a second one to join
        // it.
        service->script(
            QJsonObject{{QStringLiteral("path"), QStringLiteral("devices")},
                        {QStringLiteral("status"), status},
                        {QStringLiteral("delay"), 300},
                        {QStringLiteral("body"), QJsonObject{{QStringLiteral("hosts"), QJsonArray{self}},
                                                             {QStringLiteral("phones"), QJsonArray()}}}});

        // In the joining row, the first refresh is started without showing progress, and
        // isRefreshingDevices stays false.
        QCoro::Task<void> running = controller.refreshDevices(!joins);
        if (joins) {
            QVERIFY(!controller.isRefreshingDevices());
            // The second refresh asks for progress and returns at once. Its progress must still
            // end when the running refresh ends.
            run(controller.refreshDevices(true)); // returns at once: the running one shows it
        }
        QVERIFY(controller.isRefreshingDevices());
        QVERIFY(test::finishes(running));
        QVERIFY(!controller.isRefreshingDevices());
        // Only a status other than 200 leaves a refresh error.
        QCOMPARE(controller.deviceRefreshError().has_value(), status != 200);
    }

    void monitorRefreshesWhileActive()
    {
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("monitor@example.com")));
        MacAccountController &controller = *rig;
        const int loaded = countRequests(QStringLiteral("GET devices"));
        // No loop exists before setActive, so nothing is asleep on the fake clock.
        QCOMPARE(rig.clock.sleepers(), 0);

        // Activation refreshes at once and then sleeps for kDeviceRefreshInterval.
        controller.setActive(true);
        QTRY_COMPARE(countRequests(QStringLiteral("GET devices")), loaded + 1);
        QTRY_COMPARE(rig.clock.sleepers(), 1);
        // Each full interval on the fake clock wakes the loop for one more request, after which it
        // sleeps again.
        rig.clock.advance(MacAccountController::kDeviceRefreshInterval);
        QTRY_COMPARE(countRequests(QStringLiteral("GET devices")), loaded + 2);
        QTRY_COMPARE(rig.clock.sleepers(), 1);

        // Inactive in the middle of the sleep: the loop ends there.
        controller.setActive(false);
        // Sleepers drop to zero without any clock advance, and later advances send nothing more.
        QCOMPARE(rig.clock.sleepers(), 0);
        rig.clock.advance(MacAccountController::kDeviceRefreshInterval * 3);
        QCOMPARE(countRequests(QStringLiteral("GET devices")), loaded + 2);
        QCOMPARE(controller.deviceRefreshError(), std::nullopt);
    }

    void monitorIdleMinute()
    {
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("minute@example.com")));
        const int loaded = countRequests(QStringLiteral("GET devices"));
        rig->setActive(true);
        const auto start = rig.clock.now();
        int sent = 0;
        // Every request the loop starts before a minute has passed.
        while (rig.clock.now() - start < 60s) {
            ++sent;
            QTRY_COMPARE(countRequests(QStringLiteral("GET devices")), loaded + sent);
            QTRY_COMPARE(rig.clock.sleepers(), 1);
            rig.clock.advance(MacAccountController::kDeviceRefreshInterval);
        }
        qInfo("device-list requests in one idle minute: %d", sent);
        QVERIFY(sent <= 15);
        rig->setActive(false);
    }

    void monitorStaysOffWhilePending_data()
    {
        QTest::addColumn<bool>("claim");
        QTest::newRow("claim pending") << true;
        QTest::newRow("logout pending") << false;
    }

    void monitorStaysOffWhilePending()
    {
        QFETCH(bool, claim);
        Rig rig;
        // Seeds either a claim beside a plain session, or a session whose logout is pending.
        rig.store.put(kSessionEntry, sessionData(QStringLiteral("t"), QStringLiteral("acc"),
                                                 claim ? std::nullopt : std::optional<bool>(true)));
        if (claim)
            rig.store.put(kClaimEntry, claimData(QStringLiteral("t2"), QStringLiteral("acc")));
        MacAccountController &controller = rig.make();
        // In both states, neither the loop nor an explicit refresh sends a request or leaves
        // progress behind.
        controller.setActive(true);
        run(controller.refreshDevices(true));
        QCOMPARE(rig.clock.sleepers(), 0);
        QVERIFY(!controller.isRefreshingDevices());
        QCOMPARE(service->requests().size(), 0);
    }

    void monitorEndsSessionWhenThisMacWasRemoved()
    {
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("gone@example.com")));
        MacAccountController &controller = *rig;
        // The only host listed is another machine's, which means this Mac was removed.
        service->script(
            json(R"({"path":"devices","body":{"hosts":[{"id":"other","name":"PC"}],"phones":[]}})"));
        // The loop's own refresh ends the session, which stops the loop from inside.
        controller.setActive(true);
        QTRY_COMPARE(controller.notice(), kMacRemoved);
        QCOMPARE(controller.account(), std::nullopt);
        QCOMPARE(controller.devices(), std::nullopt);
        QCOMPARE(rig.store.raw(kSessionEntry), std::nullopt);
        QCOMPARE(rig.host.calls.last(), QStringLiteral("access:nil"));
        QCOMPARE(rig.clock.sleepers(), 0);
        // Signing in again starts a new loop.
        QVERIFY(signInByCode(controller, QStringLiteral("gone2@example.com")));
        // setActive(true) still holds, so the new session's sign-in starts a new sleeping loop.
        QTRY_COMPARE(rig.clock.sleepers(), 1);
    }

    void monitorFailuresSetTheErrorOnce()
    {
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("flaky@example.com")));
        MacAccountController &controller = *rig;
        const int loaded = countRequests(QStringLiteral("GET devices"));
        // The next two list requests fail, and the later ones get the normal reply again.
        service->script(json(R"({"path":"devices","status":500,"times":2})"));
        controller.setActive(true);
        // The first failure sets the refresh error, and error() stays unset.
        QTRY_COMPARE(controller.deviceRefreshError(), kRefreshFailed);
        QTRY_COMPARE(rig.clock.sleepers(), 1);

        // From here on, a repeated failure with the same text emits no changed signal and sets no
        // error().
        QSignalSpy changes(&controller, &MacAccountController::changed);
        rig.clock.advance(MacAccountController::kDeviceRefreshInterval);
        QTRY_COMPARE(countRequests(QStringLiteral("GET devices")), loaded + 2);
        QTRY_COMPARE(rig.clock.sleepers(), 1);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(controller.error(), std::nullopt);

        rig.clock.advance(MacAccountController::kDeviceRefreshInterval);
        // A successful list clears the refresh error.
        QTRY_COMPARE(controller.deviceRefreshError(), std::nullopt);
        // An unchanged list is not published again.
        QTRY_COMPARE(rig.clock.sleepers(), 1);
        changes.clear();
        // The fourth request returns the same list, so nothing is published.
        rig.clock.advance(MacAccountController::kDeviceRefreshInterval);
        QTRY_COMPARE(countRequests(QStringLiteral("GET devices")), loaded + 4);
        QTRY_COMPARE(rig.clock.sleepers(), 1);
        QCOMPARE(changes.count(), 0);
    }

    // A list whose load began before a user operation is not that operation's to show.
    void refreshOvertakenByAnOperationIsDropped()
    {
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("overtaken@example.com")));
        MacAccountController &controller = *rig;
        // The delayed failure is still in flight when the user operation starts.
        service->script(json(R"({"path":"devices","status":500,"delay":300})"));
        controller.setActive(true);
        // The password save begins after the refresh, so the refresh's late failure is not shown.
        QVERIFY(test::await(controller.savePassword(QStringLiteral("pw"), std::nullopt)));
        QTRY_COMPARE(rig.clock.sleepers(), 1); // the refresh has ended
        QCOMPARE(controller.deviceRefreshError(), std::nullopt);
        QCOMPARE(controller.error(), std::nullopt);
    }

    void retryRegistrationWhileConnectedDoesNothing()
    {
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("connected@example.com")));
        MacAccountController &controller = *rig;
        const qsizetype before = service->requests().size();
        QSignalSpy changes(&controller, &MacAccountController::changed);
        // The host is still bound, so the retry emits nothing and sends nothing.
        run(controller.retryRegistration());
        QCOMPARE(changes.count(), 0);
        QCOMPARE(service->requests().size(), before);

        // Unbound on the host side, it registers again.
        rig.host.config.hostToken.reset();
        run(controller.retryRegistration());
        // Registration comes first, and then the list is reloaded.
        QCOMPARE(requestNames(service->requests(), before),
                 (QStringList{QStringLiteral("POST device/host"), QStringLiteral("GET devices")}));
        QVERIFY(rig.host.isAccountConnected());
        QCOMPARE(controller.error(), std::nullopt);
    }

    void refreshUnauthorized_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ends");
        // A 401 with the unauthorized code ends the session.
        QTest::newRow("unauthorized")
            << QByteArray(R"({"path":"devices","status":401,"error":"unauthorized"})") << true;
        // A bare 401 still shows kExpired but keeps the account.
        QTest::newRow("no code") << QByteArray(R"({"path":"devices","status":401})") << false;
    }

    void refreshUnauthorized()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ends);
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("expired@example.com")));
        service->script(QJsonDocument::fromJson(reply).object());
        run(rig->refreshDevices(false));
        QCOMPARE(rig->error(), kExpired);
        QCOMPARE(rig->account().has_value(), !ends);
        // A 401 on the list is reported through error() and never as a refresh error.
        QCOMPARE(rig->deviceRefreshError(), std::nullopt);
    }

    void disconnect_data()
    {
        QTest::addColumn<QString>("intent");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("notice");

        // The disconnect intent matches the phone's current one, so the request is sent and the
        // notice names the phone.
        QTest::newRow("confirmed") << "intent-1" << QByteArray() << true << QString()
                                   << QStringLiteral("已断开「小米手机」。");
        // intent-2 does not match the host's current intent-1, so nothing is sent and the
        // phone-changed text is shown.
        QTest::newRow("phone changed") << "intent-2" << QByteArray() << false << kPhoneChanged << QString();
        // A 409 on the disconnect means another change won, and it is shown as the phone-changed
        // text.
        QTest::newRow("lost the race")
            << "intent-1" << QByteArray(R"({"path":"host/disconnect","status":409})") << true << kPhoneChanged
            << QString();
    }

    void disconnect()
    {
        QFETCH(QString, intent);
        QFETCH(QByteArray, reply);
        QFETCH(bool, sent);
        QFETCH(QString, error);
        QFETCH(QString, notice);

        const QString email = QStringLiteral("phone@example.com");
        Rig rig;
        QVERIFY(signInByCode(rig.make(), email));
        MacAccountController &controller = *rig;
        const QString hostID = *rig.host.config.hostId;
        // Gives the account a named phone on the service side.
        service->control("POST", QStringLiteral("phone"),
                         QJsonObject{{QStringLiteral("account"), email},
                                     {QStringLiteral("id"), QStringLiteral("phone-1")},
                                     {QStringLiteral("name"), QStringLiteral("小米手机")}});
        const QJsonObject phone{{QStringLiteral("id"), QStringLiteral("phone-1")},
                                {QStringLiteral("name"), QStringLiteral("小米手机")},
                                {QStringLiteral("intentId"), QStringLiteral("intent-1")}};
        // Reports this host online with phone-1 in control under intent-1. The fake host below
        // reports the same state locally.
        service->control("POST", QStringLiteral("host"),
                         QJsonObject{{QStringLiteral("id"), hostID},
                                     {QStringLiteral("online"), true},
                                     {QStringLiteral("controller"), phone}});
        HostStatus status;
        status.state = QStringLiteral("online");
        status.controller = HostStatus::Controller{QStringLiteral("phone-1"), QStringLiteral("intent-1")};
        rig.host.hostStatus = status;
        rig.host.hostConnection = Connection::online;
        // The refresh fills currentPhone from the list combined with the host status.
        run(controller.refreshDevices(false));
        QVERIFY(controller.currentPhone().has_value());
        QCOMPARE(controller.currentPhone()->name, QStringLiteral("小米手机"));

        if (!reply.isEmpty())
            service->script(QJsonDocument::fromJson(reply).object());
        const int disconnects = countRequests(QStringLiteral("POST host/disconnect"));
        const qsizetype before = service->requests().size();
        run(controller.disconnectPhone(
            MacAccountDevices::Controller{QStringLiteral("phone-1"), QStringLiteral("小米手机"), intent}));

        QCOMPARE(countRequests(QStringLiteral("POST host/disconnect")), disconnects + (sent ? 1 : 0));
        QCOMPARE(controller.error().value_or(QString()), error);
        QCOMPARE(controller.notice().value_or(QString()), notice);
        QVERIFY(!controller.isWorking());
        if (!sent)
            return;
        // Reloaded after the disconnection, with the host token as the bearer.
        QCOMPARE(requestNames(service->requests(), before),
                 (QStringList{QStringLiteral("POST host/disconnect"), QStringLiteral("GET devices")}));
        const QJsonObject request = lastRequest(QStringLiteral("POST host/disconnect"));
        // Disconnecting uses the host token, not the session token.
        QCOMPARE(bearerOf(request), QStringLiteral("Bearer ") + *rig.host.config.hostToken);
        QCOMPARE(bodyOf(request), json(R"({"phoneId":"phone-1","intentId":"intent-1"})"));
        QCOMPARE(controller.deviceRefreshError(), std::nullopt);
    }

    void revokePhoneRemovesItAtOnce()
    {
        const QString email = QStringLiteral("revoke@example.com");
        Rig rig;
        QVERIFY(signInByCode(rig.make(), email));
        MacAccountController &controller = *rig;
        service->control(
            "POST", QStringLiteral("phone"),
            QJsonObject{{QStringLiteral("account"), email}, {QStringLiteral("id"), QStringLiteral("p1")}});
        run(controller.refreshDevices(false));
        QCOMPARE(controller.devices()->phones.size(), 1);
        const MacAccountDevices::Device phone = controller.devices()->phones.first();
        // The list is changed locally: the phone leaves at once, and the host entry stays.
        run(controller.revokeDevice(phone, MacAccountDevices::Role::phone));
        QCOMPARE(controller.devices()->phones.size(), 0);
        QCOMPARE(controller.devices()->hosts.size(), 1);
        QCOMPARE(bodyOf(lastRequest(QStringLiteral("POST device/revoke"))),
                 json(R"({"role":"phone","id":"p1"})"));

        // This Mac's own entry signs out instead.
        const MacAccountDevices::Device self = controller.devices()->hosts.first();
        // Revoking this Mac's own entry sends no revoke. It logs out instead and ends the session.
        run(controller.revokeDevice(self, MacAccountDevices::Role::host));
        QCOMPARE(countRequests(QStringLiteral("POST device/revoke")), 1);
        QCOMPARE(countRequests(QStringLiteral("POST device/logout")), 1);
        QCOMPARE(controller.account(), std::nullopt);
    }

    void signOutServiceDownThenNextStart()
    {
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("down@example.com")));
        const QString accountID = rig->account()->id;
        // Lets the monitor loop settle into its sleep before the sign-out.
        rig->setActive(true);
        QTRY_COMPARE(rig.clock.sleepers(), 1);
        service->script(json(R"({"path":"device/logout","status":503})"));
        run(rig->signOut());
        // A failed logout shows the unconfirmed-unbinding line followed by the service text for
        // the 503.
        QCOMPARE(rig->error(),
                 QStringLiteral("解绑尚未确认，请重试。\nVeltrano 账号服务暂时无法完成操作（503）。"));
        QVERIFY(rig->logoutPending());
        QVERIFY(rig->account().has_value());
        QVERIFY(rig.storedSession()->awaitsLogout());
        // A pending logout stops the monitor loop, but the host is not cleared.
        QCOMPARE(rig.clock.sleepers(), 0); // the refresh stopped
        QVERIFY(!rig.host.calls.contains(QStringLiteral("clear")));
        rig.controller.reset();

        // The next start retries the logout before anything else.
        Rig next;
        next.store.inner = rig.store.inner;
        next.host.config = rig.host.config;
        MacAccountController &controller = next.make();
        // At start, the pending logout loads the account without any host call.
        QVERIFY(controller.logoutPending());
        QCOMPARE(controller.account()->id, accountID);
        QCOMPARE(next.host.calls, QStringList());
        const qsizetype before = service->requests().size();
        run(controller.restore());
        // Restore sends only the logout. Once it is confirmed, the session is removed, the host is
        // cleared and access is taken away.
        QCOMPARE(requestNames(service->requests(), before),
                 QStringList{QStringLiteral("POST device/logout")});
        QCOMPARE(controller.error(), std::nullopt);
        QCOMPARE(controller.account(), std::nullopt);
        QVERIFY(!controller.logoutPending());
        QCOMPARE(next.store.raw(kSessionEntry), std::nullopt);
        QCOMPARE(next.host.calls, (QStringList{QStringLiteral("identity"), QStringLiteral("clear"),
                                               QStringLiteral("access:nil")}));
    }

    void signOutNeedsTheSameAccount()
    {
        const QString email = QStringLiteral("same@example.com");
        const QString other = QStringLiteral("other@example.com");
        // Each address asks for a second code here.
        service->control("POST", QStringLiteral("settings"),
                         QJsonObject{{QStringLiteral("codeCooldownMs"), 0}});
        {
            // Signing in makes the other address a real account on the service. The Rig is
            // destroyed at the closing brace.
            Rig elsewhere; // another account that exists on the service
            QVERIFY(signInByCode(elsewhere.make(), other));
        }
        Rig rig;
        QVERIFY(signInByCode(rig.make(), email));
        MacAccountController &controller = *rig;
        // A claim for an unrelated account is seeded after the sign-in. The logout confirmation
        // must leave it untouched.
        const QByteArray claim = claimData(QStringLiteral("tc"), QStringLiteral("someone"));
        rig.store.put(kClaimEntry, claim);

        // A bare 401 on the logout marks it as needing a sign-in to the original account.
        service->script(json(R"({"path":"device/logout","status":401})"));
        run(controller.signOut());
        QCOMPARE(controller.error(), kSignInOriginal);
        QVERIFY(controller.logoutNeedsSignIn());
        QVERIFY(controller.logoutPending());

        // Another account is refused and the logout stays pending.
        QVERIFY(!signInByCode(controller, other));
        QCOMPARE(controller.error(), kSignInOriginal);
        QVERIFY(controller.logoutPending());
        QVERIFY(bodyOf(lastRequest(QStringLiteral("POST verify")))
                    .value(QStringLiteral("existingOnly"))
                    .toBool());

        // The same account confirms it with its fresh token.
        QVERIFY(signInByCode(controller, email));
        QCOMPARE(controller.error(), std::nullopt);
        QCOMPARE(controller.account(), std::nullopt);
        QVERIFY(!controller.logoutPending());
        QVERIFY(!controller.logoutNeedsSignIn());
        QCOMPARE(rig.store.raw(kSessionEntry), std::nullopt);
        QCOMPARE(rig.store.raw(kClaimEntry), claim);
        QCOMPARE(controller.confirmedDeviceClaims(), 1);
        // Both claims come from the two earlier sign-ins. The sign-in that confirms the logout
        // sends no claim.
        QCOMPARE(countRequests(QStringLiteral("POST device/claim")), 2); // the two sign-ins before
        QVERIFY(!rig.host.isAccountConnected());
    }

    void editing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("signedIn");

        // Columns: the operation, an optional scripted reply, the expected result, the error text
        // and whether the session survives.
        QTest::newRow("link phone") << "link" << QByteArray() << true << QString() << true;
        QTest::newRow("unlink the last contact")
            << "unlink" << QByteArray() << false << QStringLiteral("至少需要保留一种登录方式。") << true;
        QTest::newRow("set password") << "password" << QByteArray() << true << QString() << true;
        // A reply with a new token replaces the stored one. editing() adds the current account to
        // that reply so the reply is complete.
        QTest::newRow("new token") << "unlink" << QByteArray(R"({"path":"unlink","body":{"token":"tok-2"}})")
                                   << true << QString() << true;
        // An empty reply body counts as incomplete, and the session stays.
        QTest::newRow("no account") << "password" << QByteArray(R"({"path":"password","body":{}})") << false
                                    << kIncomplete << true;
        QTest::newRow("expired") << "password"
                                 << QByteArray(R"({"path":"password","status":401,"error":"unauthorized"})")
                                 << false << kExpired << false;
        // The device_401 error code ends the session, just as unauthorized does.
        QTest::newRow("device 401") << "unlink"
                                    << QByteArray(R"({"path":"unlink","status":401,"error":"device_401"})")
                                    << false << kExpired << false;
    }

    void editing()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, reply);
        QFETCH(bool, saved);
        QFETCH(QString, error);
        QFETCH(bool, signedIn);

        const QString email = QStringLiteral("edit@example.com");
        const QString phone = QStringLiteral("+8613800000000");
        Rig rig;
        QVERIFY(signInByCode(rig.make(), email));
        MacAccountController &controller = *rig;
        const MacStoredSession before = *rig.storedSession();
        if (!reply.isEmpty()) {
            QJsonObject script = QJsonDocument::fromJson(reply).object();
            QJsonObject body = script.value(QStringLiteral("body")).toObject();
            // The account is added only to bodies that bring a token. This keeps the "no account"
            // reply incomplete.
            if (body.contains(QStringLiteral("token"))) {
                body.insert(QStringLiteral("account"), before.account.encode());
                script.insert(QStringLiteral("body"), body);
            }
            service->script(script);
        }

        bool result = false;
        if (operation == QStringLiteral("link")) {
            // A link first needs a code for the phone, sent with purpose "link".
            QVERIFY(test::await(controller.requestCode(MacContact::phone, phone, QStringLiteral("link"))));
            const QString code = latestCode(QStringLiteral("phone"), phone, QStringLiteral("link"));
            // The phone and code are padded, and the body check below expects both trimmed.
            result =
                test::await(controller.saveContact(MacContact::phone, QStringLiteral(" +8613800000000 \n"),
                                                   QLatin1Char(' ') + code + QLatin1Char(' ')));
            QCOMPARE(bodyOf(lastRequest(QStringLiteral("POST link"))),
                     (QJsonObject{{QStringLiteral("kind"), QStringLiteral("phone")},
                                  {QStringLiteral("value"), phone},
                                  {QStringLiteral("code"), code}}));
        } else if (operation == QStringLiteral("unlink")) {
            run(controller.removeContact(MacContact::email));
            result = !controller.error().has_value();
            QCOMPARE(bodyOf(lastRequest(QStringLiteral("POST unlink"))), json(R"({"kind":"email"})"));
        } else {
            // The password is sent with its spaces, as the sign-in password is.
            result = test::await(controller.savePassword(QStringLiteral(" p w "), std::nullopt));
            QCOMPARE(bodyOf(lastRequest(QStringLiteral("POST password"))), json(R"({"password":" p w "})"));
        }
        const QJsonObject request = lastRequest(QStringLiteral("POST ") + operation);
        // Every edit carries the session token from before the edit, even when the reply replaces
        // that token.
        QCOMPARE(bearerOf(request), QStringLiteral("Bearer ") + before.token);

        QCOMPARE(result, saved);
        QCOMPARE(controller.error().value_or(QString()), error);
        QCOMPARE(controller.account().has_value(), signedIn);
        QVERIFY(!controller.isWorking());
        if (!signedIn) {
            QCOMPARE(rig.store.raw(kSessionEntry), std::nullopt);
            return;
        }
        // The account in the keychain and the account in memory must match after every edit that
        // keeps the session.
        const MacStoredSession after = *rig.storedSession();
        QCOMPARE(*controller.account(), after.account);
        if (QTest::currentDataTag() == QByteArray("new token"))
            QCOMPARE(after.token, QStringLiteral("tok-2"));
        else
            QCOMPARE(after.token, before.token);
        if (QTest::currentDataTag() == QByteArray("link phone"))
            QCOMPARE(after.account.phone, phone);
        if (QTest::currentDataTag() == QByteArray("set password"))
            QVERIFY(after.account.hasPassword);
    }

    void busyOperationsReturnAtOnce()
    {
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("busy@example.com")));
        MacAccountController &controller = *rig;
        // The delay keeps the password save running while the other calls are made.
        service->script(json(R"({"path":"password","delay":300})"));
        auto running = controller.savePassword(QStringLiteral("pw"), std::nullopt);
        QVERIFY(controller.isWorking());
        const qsizetype before = service->requests().size();
        // While an operation is running, every other operation returns at once with a failure and
        // sends nothing.
        QVERIFY(!test::await(controller.saveContact(MacContact::phone, QStringLiteral("+8613800000000"),
                                                    QStringLiteral("1"))));
        const auto refused = test::tryAwait(controller.codeRequestResult(
            MacContact::email, QStringLiteral("a@b.co"), QStringLiteral("login")));
        QVERIFY(refused);
        QCOMPARE(*refused, MacCodeRequestResult::failed());
        QVERIFY(!test::await(controller.signIn(MacContact::email, QStringLiteral("a@b.co"),
                                               QStringLiteral("1"), std::nullopt, false)));
        // signOut is refused as well, so the first save is still working.
        run(controller.signOut());
        QVERIFY(controller.isWorking());
        QVERIFY(test::finishes(running));
        QVERIFY(!controller.isWorking());
        // Only the running operation's request went out.
        QVERIFY(service->requests().size() - before <= 1);
        QVERIFY(controller.account().has_value());
    }

    void destroyedDuringAnOperation()
    {
        Rig rig;
        QVERIFY(signInByCode(rig.make(), QStringLiteral("gone-early@example.com")));
        rig->setActive(true);
        // This reply never comes, so the save cannot finish by itself.
        service->script(json(R"({"path":"password","never":true})"));
        auto running = rig->savePassword(QStringLiteral("pw"), std::nullopt);
        QVERIFY(rig->isWorking());
        rig.controller.reset();
        // Destroying the controller must bring the pending task to completion, with the monitor
        // loop still active.
        QVERIFY(running.isReady());
    }

    void deviceName_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("expected");
        const QString family = QStringLiteral("👨‍👩‍👧");
        QTest::newRow("name") << std::optional<QString>(QStringLiteral("Alice 的 MacBook"))
                              << "Alice 的 MacBook";
        // No name and an empty name both fall back to "Mac".
        QTest::newRow("none") << std::optional<QString>() << "Mac";
        QTest::newRow("empty") << std::optional<QString>(QString()) << "Mac";
        // Names are cut to 64 characters. A name of exactly 64 is kept whole.
        QTest::newRow("65 letters") << std::optional<QString>(QString(65, QLatin1Char('a')))
                                    << QString(64, QLatin1Char('a'));
        QTest::newRow("64 letters") << std::optional<QString>(QString(64, QLatin1Char('b')))
                                    << QString(64, QLatin1Char('b'));
        // The limit counts whole emoji sequences. 64 of this multi-code-point family are kept,
        // although that is far more than 64 UTF-16 units.
        QTest::newRow("70 families") << std::optional<QString>(family.repeated(70)) << family.repeated(64);
    }

    void deviceName()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, expected);
        QCOMPARE(veltrano::deviceName(name), expected);
    }

    void prettyHostName_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<std::optional<QString>>("expected");
        // Double-quoted values drop their escaping backslashes. Other keys in the file are
        // ignored.
        QTest::newRow("quoted") << QByteArray("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Alice's \\\"Mac\\\"\"\n")
                                << std::optional<QString>(QStringLiteral("Alice's \"Mac\""));
        // Single quotes keep a backslash as it is.
        QTest::newRow("single quoted")
            << QByteArray("PRETTY_HOSTNAME='a \\ b'\n") << std::optional<QString>(QStringLiteral("a \\ b"));
        QTest::newRow("bare") << QByteArray("PRETTY_HOSTNAME=工作站\n")
                              << std::optional<QString>(QStringLiteral("工作站"));
        // An empty value and a missing key both give nullopt.
        QTest::newRow("empty") << QByteArray("PRETTY_HOSTNAME=\n") << std::optional<QString>();
        QTest::newRow("absent") << QByteArray("CHASSIS=desktop\n") << std::optional<QString>();
    }

    void prettyHostName()
    {
        QFETCH(QByteArray, file);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(veltrano::prettyHostName(file), expected);
    }

private:
    // Owns the service. The file-level pointer only aliases it between initTestCase and
    // cleanupTestCase.
    std::unique_ptr<test::AccountServiceStandIn> m_service;
};

// A core application with no GUI supplies the event loop that the coroutines, QSignalSpy and
// QTRY_COMPARE need.
QTEST_GUILESS_MAIN(AccountControllerTest)
#include "tst_account_controller.moc"
