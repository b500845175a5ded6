#include "AccountServiceStandIn.h"
#include "support/TestSupport.h"

#include "app/account/core/MacAccountAPI.h"
#include "app/account/core/MacAccountError.h"
#include "platform/Errors.h"
#include "shared/AppError.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

// How a call ended, flattened for comparison.
struct Outcome {
    QString kind; // "ok", "account" (MacAccountError), "app", "system", "cancelled"
    QString text;
    // Filled only on success, and only for QString results or MacAccountDevices; the latter become
    // "hosts/phones" counts such as "1/0".
    QString value;
    int status = 0;
    // code and retryAfter stay nullopt unless a MacAccountError carried them, so a comparison can
    // tell absent from empty.
    std::optional<QString> code;
    std::optional<int> retryAfter;
    // Set only for SystemError, letting tests check which layer failed (decoding or network)
    // without matching the text.
    QString domain;
};

// Sets only kind and text; status stays 0 and code, retryAfter and domain stay empty.
Outcome failure(const char *kind, QString text = {})
{
    Outcome outcome;
    outcome.kind = QString::fromLatin1(kind);
    outcome.text = std::move(text);
    return outcome;
}

// Awaits the call and records how it ended; nothing escapes.
template <typename T> QCoro::Task<Outcome> capture(QCoro::Task<T> task)
{
    // Starts as a success, so a void task that completes leaves kind "ok" with an empty value.
    Outcome outcome = failure("ok");
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            const T value = co_await task;
            // Other result types, such as MacAccountResult, leave value empty, and tests judge
            // them by kind alone.
            if constexpr (std::is_same_v<T, QString>)
                outcome.value = value;
            else if constexpr (std::is_same_v<T, MacAccountDevices>)
                outcome.value = QString::number(value.hosts.size()) + QLatin1Char('/') +
                                QString::number(value.phones.size());
        }
    } catch (const MacAccountError &error) {
        // Catch clauses are tried in order, so an error matching more than one lands in the first.
        // MacAccountError is tried first to keep its status, code and retryAfter.
        outcome = failure("account", error.message());
        outcome.status = error.status();
        outcome.code = error.code();
        outcome.retryAfter = error.retryAfter();
    } catch (const AppError &error) {
        outcome = failure("app", error.message());
    } catch (const SystemError &error) {
        outcome = failure("system", error.description());
        outcome.domain = error.domain();
    } catch (const Cancelled &) {
        outcome = failure("cancelled");
    }
    co_return outcome;
}

template <typename T> Outcome run(QCoro::Task<T> task)
{
    // Blocks until the wrapped task finishes. capture turns the expected errors into an Outcome,
    // so a failing call is compared rather than thrown into QTest.
    return test::await(capture(std::move(task)));
}

template <typename T> QCoro::Task<void> discard(QCoro::Task<T> task)
{
    // Turns any result type into QCoro::Task<void>, so call can return one type for every
    // endpoint. The value is dropped, but errors still reach capture.
    co_await task;
}

QJsonObject parse(const QByteArray &json)
{
    // Invalid or non-object JSON yields an empty object. Bodies are therefore compared by parsed
    // content, ignoring member order and spacing.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Each test gets a fresh MacAccountAPI from init, with a 5 s limit without progress and a 10 s
// overall limit. Tests that need another origin or other limits replace m_api before calling.
class AccountApiTest : public QObject {
    Q_OBJECT

private:
    // Holds the scripts, the recorded requests and the issued codes that the tests inspect
    // afterwards.
    test::AccountServiceStandIn m_service;
    std::unique_ptr<MacAccountAPI> m_api;

    // init always sets m_api, so every test may dereference it directly.
    MacAccountAPI &api() { return *m_api; }

    // One scripted reply for `path`: status and body text (JSON or not), extra headers.
    void reply(const QString &path, int status, const QByteArray &body, const QJsonObject &headers = {})
    {
        // The path is relative to the account prefix: "me" answers the request for prefix + "me".
        // An empty QByteArray scripts an empty body.
        QJsonObject script{{QStringLiteral("path"), path},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("body"), QString::fromUtf8(body)}};
        if (!headers.isEmpty())
            script.insert(QStringLiteral("headers"), headers);
        m_service.script(script);
    }

    // Starts a call by name; each is what the account controller sends for that endpoint. A plain
    // function, not a coroutine: GCC 12 rejects some literals inside coroutine bodies.
    QCoro::Task<void> call(const QString &name, std::stop_token stop = {})
    {
        using Fields = MacAccountAPI::Fields;
        const QString e = QStringLiteral("email");
        // request takes the path, optional body Fields, flags merged into the body, an optional
        // bearer token and a stop token. The rows of requestShape_data state what each named call
        // must send.
        if (name == QLatin1String("me"))
            return discard(api().request<MacAccountResult>(QStringLiteral("me"), std::nullopt, {},
                                                           QStringLiteral("s1"), stop));
        else if (name == QLatin1String("me with flags"))
            return discard(api().request<MacAccountResult>(QStringLiteral("me"), std::nullopt,
                                                           {{QStringLiteral("existingOnly"), true}},
                                                           QStringLiteral("s1"), stop));
        else if (name == QLatin1String("code"))
            return discard(
                api().request<MacAccountResult>(QStringLiteral("code"),
                                                Fields{{QStringLiteral("kind"), e},
                                                       {QStringLiteral("value"), QStringLiteral("a@b.co")},
                                                       {QStringLiteral("purpose"), QStringLiteral("login")}},
                                                {}, std::nullopt, stop));
        else if (name == QLatin1String("verify existing only"))
            return discard(api().request<MacAccountResult>(
                QStringLiteral("verify"),
                Fields{{QStringLiteral("kind"), e},
                       {QStringLiteral("value"), QStringLiteral("a@b.co")},
                       {QStringLiteral("code"), std::nullopt}},
                {{QStringLiteral("existingOnly"), true}}, std::nullopt, stop));
        else if (name == QLatin1String("flag replaces member"))
            return discard(api().request<MacAccountResult>(
                QStringLiteral("verify"), Fields{{QStringLiteral("existingOnly"), QStringLiteral("no")}},
                {{QStringLiteral("existingOnly"), true}}, std::nullopt, stop));
        else if (name == QLatin1String("password login path"))
            return discard(api().request<MacAccountResult>(
                QStringLiteral("/password//login/"),
                Fields{{QStringLiteral("password"), QStringLiteral(" p w ")}}, {}, std::nullopt, stop));
        else if (name == QLatin1String("encoded piece"))
            return discard(api().request<MacAccountResult>(QStringLiteral("a b?#%"), std::nullopt, {},
                                                           std::nullopt, stop));
        else if (name == QLatin1String("registerMac"))
            return discard(api().registerMac(QStringLiteral("h1"), QStringLiteral("我的 Mac"),
                                             QStringLiteral("k1"), QStringLiteral("s1"), stop));
        else if (name == QLatin1String("claimMac"))
            return discard(api().claimMac(QStringLiteral("h1"), QStringLiteral("Mac"), QStringLiteral("k1"),
                                          QStringLiteral("c1"), QStringLiteral("s2"), stop));
        else if (name == QLatin1String("logoutMac"))
            return discard(
                api().logoutMac(QStringLiteral("h1"), QStringLiteral("k1"), QStringLiteral("s1"), stop));
        else if (name == QLatin1String("devices"))
            return discard(api().devices(QStringLiteral("s1"), stop));
        else if (name == QLatin1String("disconnectPhone"))
            return discard(
                api().disconnectPhone({QStringLiteral("p1"), QStringLiteral("Phone"), QStringLiteral("i1")},
                                      QStringLiteral("ht"), stop));
        else if (name == QLatin1String("disconnectPhone without intent"))
            return discard(api().disconnectPhone(
                {QStringLiteral("p1"), QStringLiteral("Phone"), std::nullopt}, QStringLiteral("ht"), stop));
        // qFatal aborts the run, so a misspelt row name fails loudly instead of sending nothing.
        qFatal("unknown call %s", qPrintable(name));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }

    void init()
    {
        // Clearing the previous test's scripts and requests makes each row's request count start
        // at zero.
        m_service.reset();
        // A new client per test, so nothing a previous row did to the client carries over.
        m_api = std::make_unique<MacAccountAPI>(QUrl(m_service.origin()), 5s, 10s);
    }

    void requestShape_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("scriptPath");
        QTest::addColumn<QByteArray>("replyBody");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("authorization");
        QTest::addColumn<QByteArray>("body"); // empty: no body at all

        // Every expected path is this prefix plus the script path, unless the origin itself has a
        // path (see originPathIsKept).
        const QString prefix = QStringLiteral("/veltrano/v1/account/");
        QTest::newRow("me") << "me"
                            << "me" << QByteArray("{}") << "GET" << prefix + "me"
                            << "Bearer s1" << QByteArray();
        // Flags are merged into a body only. With no body nothing is sent, so no content-type
        // header appears.
        QTest::newRow("flags without body are not sent") << "me with flags"
                                                         << "me" << QByteArray("{}") << "GET" << prefix + "me"
                                                         << "Bearer s1" << QByteArray();
        // The reply body is empty, yet the row still expects "ok", so decoding a MacAccountResult
        // must accept an empty body.
        QTest::newRow("code") << "code"
                              << "code" << QByteArray() << "POST" << prefix + "code"
                              << "" << QByteArray(R"({"kind":"email","purpose":"login","value":"a@b.co"})");
        // A Fields member holding nullopt, like code here, is left out of the JSON rather than
        // sent as null.
        QTest::newRow("verify with flag, absent code left out")
            << "verify existing only"
            << "verify" << QByteArray("{}") << "POST" << prefix + "verify"
            << "" << QByteArray(R"({"existingOnly":true,"kind":"email","value":"a@b.co"})");
        // The flag wins over a body member of the same name: "no" becomes true.
        QTest::newRow("flag replaces a member") << "flag replaces member"
                                                << "verify" << QByteArray("{}") << "POST" << prefix + "verify"
                                                << "" << QByteArray(R"({"existingOnly":true})");
        // Leading, trailing and doubled slashes are dropped from the path, while the password
        // keeps its spaces exactly.
        QTest::newRow("empty pieces dropped, password as typed")
            << "password login path"
            << "password/login" << QByteArray("{}") << "POST" << prefix + "password/login"
            << "" << QByteArray(R"({"password":" p w "})");
        // The piece is percent-encoded whole: space, ?, # and % become %20, %3F, %23 and %25, so
        // none of them can start a query or fragment.
        QTest::newRow("piece percent-encoded")
            << "encoded piece"
            << "a b?#%" << QByteArray("{}") << "GET" << prefix + "a%20b%3F%23%25"
            << "" << QByteArray();
        // registerMac adds platform "macos" and role "host". The non-ASCII name travels as UTF-8,
        // and the expected body is compared parsed.
        QTest::newRow("device/host")
            << "registerMac"
            << "device/host" << QByteArray(R"({"hostToken":"t"})") << "POST" << prefix + "device/host"
            << "Bearer s1"
            << QByteArray(R"({"id":"h1","key":"k1","name":"我的 Mac","platform":"macos","role":"host"})");
        // claimMac adds the claim ticket c1 and authenticates with its own session token s2.
        QTest::newRow("device/claim")
            << "claimMac"
            << "device/claim" << QByteArray(R"({"ok":true,"hostToken":"t"})") << "POST"
            << prefix + "device/claim"
            << "Bearer s2"
            << QByteArray(
                   R"({"claim":"c1","id":"h1","key":"k1","name":"Mac","platform":"macos","role":"host"})");
        // logoutMac sends only id and key with platform and role; no name.
        QTest::newRow("device/logout")
            << "logoutMac"
            << "device/logout" << QByteArray(R"({"ok":true})") << "POST" << prefix + "device/logout"
            << "Bearer s1" << QByteArray(R"({"id":"h1","key":"k1","platform":"macos","role":"host"})");
        QTest::newRow("devices") << "devices"
                                 << "devices" << QByteArray(R"({"hosts":[],"phones":[]})") << "GET"
                                 << prefix + "devices"
                                 << "Bearer s1" << QByteArray();
        // disconnectPhone authenticates with the host token ht rather than an account session. It
        // sends phoneId and intentId but not the phone's name.
        QTest::newRow("host/disconnect")
            << "disconnectPhone"
            << "host/disconnect" << QByteArray() << "POST" << prefix + "host/disconnect"
            << "Bearer ht" << QByteArray(R"({"intentId":"i1","phoneId":"p1"})");
        // A missing intent leaves intentId out of the body entirely.
        QTest::newRow("host/disconnect without intent")
            << "disconnectPhone without intent"
            << "host/disconnect" << QByteArray() << "POST" << prefix + "host/disconnect"
            << "Bearer ht" << QByteArray(R"({"phoneId":"p1"})");
    }

    void requestShape()
    {
        QFETCH(QString, name);
        QFETCH(QString, scriptPath);
        QFETCH(QByteArray, replyBody);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, authorization);
        QFETCH(QByteArray, body);

        // A 200 reply lets the call succeed, so the test can look only at the recorded request.
        reply(scriptPath, 200, replyBody);
        const Outcome outcome = run(call(name));
        QVERIFY2(outcome.kind == QLatin1String("ok"), qPrintable(outcome.text));

        const QJsonArray requests = m_service.requests();
        // Exactly one request: the client sends nothing else before or after the call.
        QCOMPARE(requests.size(), 1);
        const QJsonObject request = requests.first().toObject();
        const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
        QCOMPARE(request.value(QStringLiteral("method")).toString(), method);
        QCOMPARE(request.value(QStringLiteral("path")).toString(), path);
        QCOMPARE(headers.value(QStringLiteral("authorization")).toString(), authorization);
        // Every call asks for JSON and never carries a cookie.
        QCOMPARE(headers.value(QStringLiteral("accept")).toString(), QStringLiteral("application/json"));
        QVERIFY(!headers.contains(QStringLiteral("cookie")));
        const QByteArray sent = request.value(QStringLiteral("body")).toString().toUtf8();
        // An empty expected body means the request had none, and then no content-type either.
        // Otherwise the bodies are compared as parsed JSON.
        if (body.isEmpty()) {
            QCOMPARE(sent, QByteArray());
            QVERIFY(!headers.contains(QStringLiteral("content-type")));
        } else {
            QCOMPARE(parse(sent), parse(body));
            QCOMPARE(headers.value(QStringLiteral("content-type")).toString(),
                     QStringLiteral("application/json"));
        }
    }

    void originPathIsKept()
    {
        // The origin's own path /base/ is kept and the account prefix is appended after it, with
        // no doubled slash.
        m_api = std::make_unique<MacAccountAPI>(QUrl(m_service.origin() + QStringLiteral("/base/")), 5s, 10s);
        reply(QStringLiteral("me"), 200, "{}");
        QCOMPARE(run(call(QStringLiteral("me"))).kind, QStringLiteral("ok"));
        QCOMPARE(m_service.requests().first().toObject().value(QStringLiteral("path")).toString(),
                 QStringLiteral("/base/veltrano/v1/account/me"));
    }

    void replyDecoding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("scriptPath");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("replyBody");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected"); // the text, or the value on success

        const QString noToken = QStringLiteral("Veltrano 未返回这台 Mac 的服务凭据。");
        const QString noClaim = QStringLiteral("Veltrano 未确认这台 Mac 的设备绑定。");
        const QString noLogout = QStringLiteral("Veltrano 未确认设备解绑。");
        const QString protocol = QStringLiteral("电脑端和账号中继的设备协议版本不同，请更新后重试。");
        const QString dh = QStringLiteral("device/host");
        const QString dc = QStringLiteral("device/claim");

        // In these rows, kind "ok" compares the decoded value, "system" compares only the decoding
        // domain, and "app" compares the message text.
        QTest::newRow("host token") << "registerMac" << dh << 200 << QByteArray(R"({"hostToken":"t1"})")
                                    << "ok"
                                    << "t1";
        // Any 2xx status is accepted, not only 200.
        QTest::newRow("host token on 201")
            << "registerMac" << dh << 201 << QByteArray(R"({"hostToken":"t1"})") << "ok"
            << "t1";
        // An empty body and an empty hostToken both give the noToken AppError rather than a
        // decoding error.
        QTest::newRow("empty body to device/host")
            << "registerMac" << dh << 200 << QByteArray() << "app" << noToken;
        QTest::newRow("empty host token")
            << "registerMac" << dh << 200 << QByteArray(R"({"hostToken":""})") << "app" << noToken;
        // A 404 from a device endpoint is read as a protocol mismatch (the protocol text). A 404
        // elsewhere stays a MacAccountError, as errorReplies expects.
        QTest::newRow("404 to device/host")
            << "registerMac" << dh << 404 << QByteArray(R"({"message":"x"})") << "app" << protocol;
        QTest::newRow("claim confirmed")
            << "claimMac" << dc << 200 << QByteArray(R"({"ok":true,"hostToken":"t2"})") << "ok"
            << "t2";
        // A claim counts only with ok true and a hostToken. Lacking either, or with ok false, the
        // result is noClaim.
        QTest::newRow("claim without ok")
            << "claimMac" << dc << 200 << QByteArray(R"({"hostToken":"t2"})") << "app" << noClaim;
        QTest::newRow("claim ok false")
            << "claimMac" << dc << 200 << QByteArray(R"({"ok":false,"hostToken":"t2"})") << "app" << noClaim;
        QTest::newRow("claim without token")
            << "claimMac" << dc << 200 << QByteArray(R"({"ok":true})") << "app" << noClaim;
        QTest::newRow("logout confirmed") << "logoutMac"
                                          << "device/logout" << 200 << QByteArray(R"({"ok":true})") << "ok"
                                          << "";
        // Logout needs ok true; an empty object is an AppError, not success.
        QTest::newRow("logout unconfirmed")
            << "logoutMac"
            << "device/logout" << 200 << QByteArray("{}") << "app" << noLogout;
        // "1/0" is one host and no phones, the form capture gives MacAccountDevices.
        QTest::newRow("devices") << "devices"
                                 << "devices" << 200
                                 << QByteArray(R"({"hosts":[{"id":"h","name":"M"}],"phones":[]})") << "ok"
                                 << "1/0";
        // A missing or null hosts array is the protocol AppError, but a missing phones array is a
        // decoding SystemError; these rows pin that difference.
        QTest::newRow("devices without hosts")
            << "devices"
            << "devices" << 200 << QByteArray(R"({"phones":[]})") << "app" << protocol;
        QTest::newRow("devices with null hosts")
            << "devices"
            << "devices" << 200 << QByteArray(R"({"hosts":null,"phones":[]})") << "app" << protocol;
        QTest::newRow("devices without phones")
            << "devices"
            << "devices" << 200 << QByteArray(R"({"hosts":[]})") << "system"
            << "";
        QTest::newRow("empty body to devices") << "devices"
                                               << "devices" << 200 << QByteArray() << "app" << protocol;
        // disconnectPhone accepts an empty body with either 200 or 204, but not a JSON array.
        QTest::newRow("disconnect, empty body") << "disconnectPhone"
                                                << "host/disconnect" << 200 << QByteArray() << "ok"
                                                << "";
        QTest::newRow("disconnect, any object") << "disconnectPhone"
                                                << "host/disconnect" << 204 << QByteArray() << "ok"
                                                << "";
        QTest::newRow("disconnect, array body") << "disconnectPhone"
                                                << "host/disconnect" << 200 << QByteArray("[]") << "system"
                                                << "";
        // Non-JSON text, a wrongly typed member, a missing required key and truncated JSON all end
        // as SystemError in kDecodingDomain.
        QTest::newRow("HTML body") << "me"
                                   << "me" << 200 << QByteArray("<html><body>hi</body></html>") << "system"
                                   << "";
        QTest::newRow("wrong type") << "me"
                                    << "me" << 200 << QByteArray(R"({"token":5})") << "system"
                                    << "";
        QTest::newRow("account missing key")
            << "me"
            << "me" << 200 << QByteArray(R"({"account":{"id":"a"}})") << "system"
            << "";
        QTest::newRow("truncated JSON") << "me"
                                        << "me" << 200 << QByteArray(R"({"account":{"id":)") << "system"
                                        << "";
    }

    void replyDecoding()
    {
        QFETCH(QString, name);
        QFETCH(QString, scriptPath);
        QFETCH(int, status);
        QFETCH(QByteArray, replyBody);
        QFETCH(QString, kind);
        QFETCH(QString, expected);

        reply(scriptPath, status, replyBody);
        Outcome outcome;
        // registerMac, claimMac and devices are called directly, so their typed result (a token or
        // device counts) lands in outcome.value. Other names go through call, whose result is
        // dropped.
        if (name == QLatin1String("registerMac"))
            outcome = run(api().registerMac(QStringLiteral("h"), QStringLiteral("n"), QStringLiteral("k"),
                                            QStringLiteral("s")));
        else if (name == QLatin1String("claimMac"))
            outcome = run(api().claimMac(QStringLiteral("h"), QStringLiteral("n"), QStringLiteral("k"),
                                         QStringLiteral("c"), QStringLiteral("s")));
        else if (name == QLatin1String("devices"))
            outcome = run(api().devices(QStringLiteral("s")));
        else
            outcome = run(call(name));
        QCOMPARE(outcome.kind, kind);
        // For system errors only the domain is compared, never the description.
        if (kind == QLatin1String("ok"))
            QCOMPARE(outcome.value, expected);
        else if (kind == QLatin1String("system"))
            QCOMPARE(outcome.domain, kDecodingDomain);
        else
            QCOMPARE(outcome.text, expected);
    }

    void errorReplies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("replyBody");
        QTest::addColumn<QString>("retryAfterHeader"); // empty: none
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");   // empty: absent
        QTest::addColumn<int>("retryAfter"); // INT_MIN: none

        const int none = std::numeric_limits<int>::min();
        const QString expired = QStringLiteral("Veltrano 登录已失效，请重新登录。");
        // A 401 maps to the expired text whatever the message says, while code keeps the raw error
        // string.
        QTest::newRow("unauthorized")
            << "me" << 401 << QByteArray(R"({"error":"unauthorized","message":"m"})") << "" << expired
            << "unauthorized" << none;
        // A known error code's own text wins over the server's message.
        QTest::newRow("invalid_code beats message")
            << "verify" << 400 << QByteArray(R"({"error":"invalid_code","message":"别的话"})") << ""
            << "验证码不正确或已过期。"
            << "invalid_code" << none;
        QTest::newRow("invalid_credentials")
            << "password/login" << 401 << QByteArray(R"({"error":"invalid_credentials"})") << ""
            << "账号或密码不正确。"
            << "invalid_credentials" << none;
        // An unknown code with a non-empty message shows that message and keeps the code.
        QTest::newRow("message") << "link" << 409 << QByteArray(R"({"error":"taken","message":"已被占用。"})")
                                 << ""
                                 << "已被占用。"
                                 << "taken" << none;
        // An empty message is ignored and the status picks the text, 403 here. With no error
        // field, code stays absent.
        QTest::newRow("empty message ignored") << "me" << 403 << QByteArray(R"({"message":""})") << ""
                                               << "此账号没有权限完成该操作。"
                                               << "" << none;
        // An unknown code without a message falls back to the text for its status.
        QTest::newRow("device_401 falls to status") << "me" << 401 << QByteArray(R"({"error":"device_401"})")
                                                    << "" << expired << "device_401" << none;
        // Outside the device endpoints, a 404 is a MacAccountError rather than the protocol
        // AppError.
        QTest::newRow("404 elsewhere") << "devices" << 404 << QByteArray() << ""
                                       << "找不到此请求。请重新发起操作。"
                                       << "" << none;
        QTest::newRow("410") << "device/claim" << 410 << QByteArray() << ""
                             << "请求已过期，请重新发起。"
                             << "" << none;
        // Retry-After is read only as whole seconds with an optional sign: 30 gives 30, -5 stays
        // -5 and +7 gives 7. A date, a fraction or a number beyond int gives none.
        QTest::newRow("429 with Retry-After")
            << "code" << 429 << QByteArray(R"({"error":"rate_limited"})") << "30"
            << "操作过于频繁，请稍后再试。"
            << "rate_limited" << 30;
        QTest::newRow("negative Retry-After") << "code" << 429 << QByteArray() << "-5"
                                              << "操作过于频繁，请稍后再试。"
                                              << "" << -5;
        QTest::newRow("signed Retry-After") << "code" << 429 << QByteArray() << "+7"
                                            << "操作过于频繁，请稍后再试。"
                                            << "" << 7;
        QTest::newRow("HTTP-date Retry-After")
            << "code" << 429 << QByteArray() << "Wed, 21 Oct 2015 07:28:00 GMT"
            << "操作过于频繁，请稍后再试。"
            << "" << none;
        QTest::newRow("fraction Retry-After") << "code" << 429 << QByteArray() << "3.5"
                                              << "操作过于频繁，请稍后再试。"
                                              << "" << none;
        QTest::newRow("overflowing Retry-After") << "code" << 429 << QByteArray() << "99999999999999999999"
                                                 << "操作过于频繁，请稍后再试。"
                                                 << "" << none;
        // Unreadable or wrongly typed bodies give the generic text with the status number in it,
        // such as 500 or 503.
        QTest::newRow("500 HTML body") << "me" << 500 << QByteArray("<html>oops</html>") << ""
                                       << "Veltrano 账号服务暂时无法完成操作（500）。"
                                       << "" << none;
        // A non-string error drops the message too, even though the message itself is a valid
        // string.
        QTest::newRow("wrong types drop both fields")
            << "me" << 503 << QByteArray(R"({"error":5,"message":"x"})") << ""
            << "Veltrano 账号服务暂时无法完成操作（503）。"
            << "" << none;
        // 408 stays a service reply with its code, not a client time-out.
        QTest::newRow("408") << "device/claim" << 408 << QByteArray(R"({"error":"timeout"})") << ""
                             << "Veltrano 账号服务暂时无法完成操作（408）。"
                             << "timeout" << none;
    }

    void errorReplies()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, replyBody);
        QFETCH(QString, retryAfterHeader);
        QFETCH(QString, text);
        QFETCH(QString, code);
        QFETCH(int, retryAfter);

        QJsonObject headers;
        if (!retryAfterHeader.isEmpty())
            headers.insert(QStringLiteral("Retry-After"), retryAfterHeader);
        reply(path, status, replyBody, headers);
        // Every row sends the same one-field body with token s; only the reply's status and body
        // decide the outcome.
        const Outcome outcome = run(api().request<MacAccountResult>(
            path, MacAccountAPI::Fields{{QStringLiteral("kind"), QStringLiteral("email")}}, {},
            QStringLiteral("s")));
        // Every row must end as a MacAccountError carrying the reply's status.
        QCOMPARE(outcome.kind, QStringLiteral("account"));
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.text, text);
        QCOMPARE(outcome.code, code.isEmpty() ? std::nullopt : std::optional(code));
        QCOMPARE(outcome.retryAfter,
                 retryAfter == std::numeric_limits<int>::min() ? std::nullopt : std::optional(retryAfter));
    }

    void redirectIsRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("302") << 302;
        QTest::newRow("301") << 301;
        // Each redirect status must surface as a MacAccountError with that status and the generic
        // text.
        QTest::newRow("307") << 307;
    }

    void redirectIsRefused()
    {
        QFETCH(int, status);
        // The target would answer successfully; it must never be asked.
        m_service.script({{QStringLiteral("path"), QStringLiteral("me")},
                          {QStringLiteral("status"), status},
                          {QStringLiteral("redirect"),
                           m_service.origin() + QStringLiteral("/veltrano/v1/account/devices")}});
        // The redirect target is scripted to answer, so a followed redirect would show as a second
        // recorded request.
        reply(QStringLiteral("devices"), 200, R"({"hostToken":"stolen"})");
        const Outcome outcome = run(call(QStringLiteral("me")));
        QCOMPARE(outcome.kind, QStringLiteral("account"));
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.text, QStringLiteral("Veltrano 账号服务暂时无法完成操作（%1）。").arg(status));
        // One request means the client never asked the redirect target.
        QCOMPARE(m_service.requests().size(), 1);
    }

    void cookiesAreNotKept()
    {
        // The first reply sets a cookie; the second request must not send it back.
        reply(QStringLiteral("me"), 200, "{}",
              {{QStringLiteral("Set-Cookie"), QStringLiteral("session=abc; Path=/")}});
        QCOMPARE(run(call(QStringLiteral("me"))).kind, QStringLiteral("ok"));
        reply(QStringLiteral("me"), 200, "{}");
        QCOMPARE(run(call(QStringLiteral("me"))).kind, QStringLiteral("ok"));
        const QJsonArray requests = m_service.requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(!requests.at(1)
                     .toObject()
                     .value(QStringLiteral("headers"))
                     .toObject()
                     .contains(QStringLiteral("cookie")));
    }

    void badTransport_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<int>("transferMs");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");

        const QString timeout = QStringLiteral("请求超时。");
        const QString invalid = QStringLiteral("Veltrano 账号服务返回了无效的响应。");
        const QJsonObject never{{QStringLiteral("never"), true}};
        // These two rows swap the limits, so either one alone (300 ms without progress, or 300 ms
        // overall) ends a silent request with the time-out text.
        QTest::newRow("never answers: no progress") << never << 300 << 10'000 << "system" << timeout;
        QTest::newRow("never answers: overall limit") << never << 10'000 << 300 << "system" << timeout;
        // A reply delayed 2000 ms passes the 5 s limit without progress but fails the 400 ms
        // overall limit.
        QTest::newRow("answers too late")
            << QJsonObject{{QStringLiteral("delay"), 2000}, {QStringLiteral("body"), QStringLiteral("{}")}}
            << 5'000 << 400 << "system" << timeout;
        // A connection closed partway through the body is a network SystemError, not a decoding
        // error.
        QTest::newRow("cut mid-reply")
            << QJsonObject{{QStringLiteral("cut"), true},
                           {QStringLiteral("body"), QStringLiteral(R"({"account":)")}}
            << 5'000 << 10'000 << "system" << QStringLiteral("与账号服务的连接意外中断。");
        // 6 MiB bodies exceed the reply cap and give the invalid AppError, whether the status is
        // 200 or 500.
        QTest::newRow("huge body") << QJsonObject{{QStringLiteral("oversized"), 6 * 1024 * 1024}} << 5'000
                                   << 10'000 << "app" << invalid;
        QTest::newRow("huge error body")
            << QJsonObject{{QStringLiteral("oversized"), 6 * 1024 * 1024}, {QStringLiteral("status"), 500}}
            << 5'000 << 10'000 << "app" << invalid;
        // Bytes that are no status line end the reply as a connection cut before it began.
        QTest::newRow("not HTTP") << QJsonObject{{QStringLiteral("garbage"), true},
                                                 {QStringLiteral("times"), 10}}
                                  << 5'000 << 10'000 << "system"
                                  << QStringLiteral("与账号服务的连接意外中断。");
    }

    void badTransport()
    {
        QFETCH(QJsonObject, script);
        QFETCH(int, transferMs);
        QFETCH(int, totalMs);
        QFETCH(QString, kind);
        QFETCH(QString, text);

        // Limits come from the row: transferMs is the limit without progress and totalMs the
        // overall one.
        m_api =
            std::make_unique<MacAccountAPI>(QUrl(m_service.origin()), std::chrono::milliseconds(transferMs),
                                            std::chrono::milliseconds(totalMs));
        // Every row scripts "me", the path that call("me") requests.
        script.insert(QStringLiteral("path"), QStringLiteral("me"));
        m_service.script(script);
        const Outcome outcome = run(call(QStringLiteral("me")));
        QCOMPARE(outcome.text, text);
        QCOMPARE(outcome.kind, kind);
        // Only system errors are checked for kAccountNetworkDomain; the oversize rows are
        // AppErrors and carry no domain.
        if (kind == QLatin1String("system"))
            QCOMPARE(outcome.domain, kAccountNetworkDomain);
    }

    // A reply larger than the cap is refused as it arrives: an announced length at once, a stream
    // once the cap is passed, and Qt reads no further ahead than the cap meanwhile.
    void oversizedReplyIsRefusedEarly_data()
    {
        QTest::addColumn<QJsonObject>("script");
        // 300 MiB, far beyond the cap, so a client that read the whole stream would take long and
        // send far more than the 32 MiB bound checked below.
        const qint64 stream = 300 * 1024 * 1024;
        QTest::newRow("announced, body held back")
            << QJsonObject{{QStringLiteral("oversized"), stream}, {QStringLiteral("stall"), true}};
        // kMaxReplyBytes + 1 shows that a length just one byte over the cap is already refused.
        QTest::newRow("one byte over, announced")
            << QJsonObject{{QStringLiteral("oversized"), MacAccountAPI::kMaxReplyBytes + 1},
                           {QStringLiteral("stall"), true}};
        // A chunked stream announces no length, so the refusal must come from counting bytes as
        // they arrive.
        QTest::newRow("chunked stream")
            << QJsonObject{{QStringLiteral("oversized"), stream}, {QStringLiteral("chunked"), true}};
    }

    void oversizedReplyIsRefusedEarly()
    {
        QFETCH(QJsonObject, script);
        // Long limits: a refusal must not wait for either of them.
        m_api = std::make_unique<MacAccountAPI>(QUrl(m_service.origin()), 60s, 120s);
        script.insert(QStringLiteral("path"), QStringLiteral("me"));
        m_service.script(script);
        const Outcome outcome = run(call(QStringLiteral("me")));
        QCOMPARE(outcome.kind, QStringLiteral("app"));
        QCOMPARE(outcome.text, QStringLiteral("Veltrano 账号服务返回了无效的响应。"));

        // The connection was dropped long before the stream ended.
        QJsonObject record;
        QTRY_VERIFY(
            (record = m_service.requests().last().toObject()).value(QStringLiteral("replyClosed")).toBool());
        // Fewer than 32 MiB written shows the client closed the connection long before the 300 MiB
        // stream ended.
        QVERIFY(record.value(QStringLiteral("replyBytes")).toDouble() < 32 * 1024 * 1024);
    }

    void noConnection()
    {
        // Binding a free local port and closing it again leaves a port with no listener, so the
        // connection attempt is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        m_api =
            std::make_unique<MacAccountAPI>(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), 5s, 10s);
        const Outcome outcome = run(call(QStringLiteral("me")));
        QCOMPARE(outcome.kind, QStringLiteral("system"));
        // A refused connection has its own text, distinct from a cut connection and from a
        // time-out.
        QCOMPARE(outcome.text, QStringLiteral("无法连接到账号服务。"));
    }

    void cancellationStaysCancellation()
    {
        m_service.script(
            {{QStringLiteral("path"), QStringLiteral("devices")}, {QStringLiteral("never"), true}});
        std::stop_source source;
        // Stopped mid-flight, the call ends at once as a cancellation, not as a time-out.
        QCoro::Task<MacAccountDevices> pending = api().devices(QStringLiteral("s"), source.get_token());
        QTRY_COMPARE(m_service.requests().size(), 1);
        QVERIFY(!pending.isReady());
        // The stop must finish the task at once: isReady is checked on the next line without
        // running the event loop.
        source.request_stop();
        QVERIFY(pending.isReady());
        QCOMPARE(run(std::move(pending)).kind, QStringLiteral("cancelled"));

        // A stop requested before the call sends nothing.
        const Outcome early = run(api().devices(QStringLiteral("s"), source.get_token()));
        QCOMPARE(early.kind, QStringLiteral("cancelled"));
        QCOMPARE(m_service.requests().size(), 1);
    }

    // A connection closed after the request went out and before any reply began: the service may
    // have acted on it, so the request is never sent a second time.
    void noResendAfterHangUp_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("scriptPath");
        QTest::newRow("code") << "code"
                              << "code";
        QTest::newRow("device/claim") << "claimMac"
                                      << "device/claim";
        QTest::newRow("device/host") << "registerMac"
                                     << "device/host";
        QTest::newRow("GET me") << "me"
                                << "me";
        QTest::newRow("GET devices") << "devices"
                                     << "devices";
    }

    void noResendAfterHangUp()
    {
        QFETCH(QString, name);
        QFETCH(QString, scriptPath);
        // Every attempt would meet the same fault; one attempt is all the service may see.
        m_service.script({{QStringLiteral("path"), scriptPath},
                          {QStringLiteral("hangUp"), true},
                          {QStringLiteral("times"), 5}});
        // The hang-up is scripted to repeat up to 5 times, so any retry would be recorded. One
        // request shows a single attempt, for POSTs and GETs alike.
        const Outcome outcome = run(call(name));
        QCOMPARE(outcome.kind, QStringLiteral("system"));
        QCOMPARE(outcome.text, QStringLiteral("与账号服务的连接意外中断。"));
        QCOMPARE(m_service.requests().size(), 1);
    }

    // The service took the claim and the reply was lost: the client reports the cut connection
    // instead of resending the spent ticket into a 410.
    void lostClaimReplyIsNotResent()
    {
        using Fields = MacAccountAPI::Fields;
        const Fields contact{{QStringLiteral("kind"), QStringLiteral("email")},
                             {QStringLiteral("value"), QStringLiteral("user@example.com")},
                             {QStringLiteral("purpose"), QStringLiteral("login")}};
        QCOMPARE(run(api().request<MacAccountResult>(QStringLiteral("code"), contact, {}, std::nullopt)).kind,
                 QStringLiteral("ok"));
        const QString code = m_service.codes().first().toObject().value(QStringLiteral("code")).toString();
        const MacAccountResult signedIn = test::await(api().request<MacAccountResult>(
            QStringLiteral("verify"),
            Fields{{QStringLiteral("kind"), QStringLiteral("email")},
                   {QStringLiteral("value"), QStringLiteral("user@example.com")},
                   {QStringLiteral("code"), code}},
            {}, std::nullopt));
        QVERIFY(signedIn.token && signedIn.deviceClaim);

        m_service.script({{QStringLiteral("path"), QStringLiteral("device/claim")},
                          {QStringLiteral("hangUp"), true},
                          {QStringLiteral("afterHandling"), true}});
        const Outcome claimed =
            run(api().claimMac(QStringLiteral("host-1"), QStringLiteral("Mac"), QStringLiteral("key-1"),
                               *signedIn.deviceClaim, *signedIn.token));
        QCOMPARE(claimed.kind, QStringLiteral("system"));
        QCOMPARE(claimed.text, QStringLiteral("与账号服务的连接意外中断。"));
        // Counts the device/claim requests among all recorded ones; 1 shows no resend.
        int claims = 0;
        for (const QJsonValue &request : m_service.requests()) {
            if (request.toObject()
                    .value(QStringLiteral("path"))
                    .toString()
                    .endsWith(QStringLiteral("/device/claim")))
                ++claims;
        }
        QCOMPARE(claims, 1);
    }

    // Qt turns some statuses into errors of its own (407 into a proxy failure) or answers an
    // authentication challenge by itself; each stays the service's reply with its status.
    void authenticationStatusesAreReplies_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("scriptPath");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("challengeHeader");
        QTest::addColumn<QString>("challenge");
        QTest::addColumn<QString>("text");

        const QString other = QStringLiteral("Veltrano 账号服务暂时无法完成操作（407）。");
        const QString expired = QStringLiteral("Veltrano 登录已失效，请重新登录。");
        QTest::newRow("407") << "code"
                             << "code" << 407 << ""
                             << "" << other;
        QTest::newRow("407 to a GET") << "me"
                                      << "me" << 407 << ""
                                      << "" << other;
        QTest::newRow("407 with a proxy challenge") << "code"
                                                    << "code" << 407 << "Proxy-Authenticate"
                                                    << "Basic realm=\"relay\"" << other;
        // A 401 maps to the expired text even when it carries a challenge, while a 407 maps to the
        // generic text with its status.
        QTest::newRow("401 with a Basic challenge") << "code"
                                                    << "code" << 401 << "WWW-Authenticate"
                                                    << "Basic realm=\"relay\"" << expired;
        QTest::newRow("401 with an NTLM challenge") << "code"
                                                    << "code" << 401 << "WWW-Authenticate"
                                                    << "NTLM" << expired;
        QTest::newRow("407 with an NTLM challenge") << "code"
                                                    << "code" << 407 << "Proxy-Authenticate"
                                                    << "NTLM" << other;
    }

    void authenticationStatusesAreReplies()
    {
        QFETCH(QString, name);
        QFETCH(QString, scriptPath);
        QFETCH(int, status);
        QFETCH(QString, challengeHeader);
        QFETCH(QString, challenge);
        QFETCH(QString, text);

        QJsonObject headers;
        if (!challengeHeader.isEmpty())
            headers.insert(challengeHeader, challenge);
        // times 5 keeps answering the same status, so an automatic authentication retry would be
        // recorded and break the count of 1.
        m_service.script({{QStringLiteral("path"), scriptPath},
                          {QStringLiteral("status"), status},
                          {QStringLiteral("headers"), headers},
                          {QStringLiteral("times"), 5}});
        const Outcome outcome = run(call(name));
        QCOMPARE(outcome.text, text);
        QCOMPARE(outcome.kind, QStringLiteral("account"));
        QCOMPARE(outcome.status, status);
        QCOMPARE(m_service.requests().size(), 1);
    }

    // A token with a line break would end the Authorization line and start a header of its own.
    void tokenWithControlCharacterIsRefused_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("post");
        QTest::newRow("CR LF and a header") << QStringLiteral("s1\r\nX-Injected: yes") << false;
        QTest::newRow("LF") << QStringLiteral("s1\nX-Injected: yes") << true;
        QTest::newRow("CR") << QStringLiteral("s1\r") << false;
        // Built with an explicit length of 4, so the NUL sits inside the string.
        QTest::newRow("NUL") << QString::fromUtf16(u"s1\u0000x", 4) << true;
        // DEL (0x7f) is refused as well, not only characters below space.
        QTest::newRow("DEL") << QStringLiteral("s1\x7f") << false;
    }

    void tokenWithControlCharacterIsRefused()
    {
        QFETCH(QString, token);
        QFETCH(bool, post);
        // The rows alternate GET and POST, so the token is checked whatever the method.
        const std::optional<MacAccountAPI::Fields> body =
            post ? std::optional(MacAccountAPI::Fields{{QStringLiteral("kind"), QStringLiteral("email")}})
                 : std::nullopt;
        const Outcome outcome = run(api().request<MacAccountResult>(QStringLiteral("me"), body, {}, token));
        QCOMPARE(outcome.kind, QStringLiteral("app"));
        QCOMPARE(outcome.text, QStringLiteral("Veltrano 登录凭据无效，请重新登录。"));
        // No request reached the service: the token was refused before anything was sent.
        QCOMPARE(m_service.requests().size(), 0);
        // The same client goes on with a sound token.
        reply(QStringLiteral("me"), 200, "{}");
        // The refusal leaves the client usable; call("me") with token s1 goes through.
        QCOMPARE(run(call(QStringLiteral("me"))).kind, QStringLiteral("ok"));
        QCOMPARE(m_service.requests().size(), 1);
    }

    // The stand-in's own accounts, as local runs use it: sign in by code, claim this Mac, list,
    // disconnect a phone, log out.
    void standInServesTheWholeFlow()
    {
        using Fields = MacAccountAPI::Fields;
        const Fields contact{{QStringLiteral("kind"), QStringLiteral("email")},
                             {QStringLiteral("value"), QStringLiteral("user@example.com")},
                             {QStringLiteral("purpose"), QStringLiteral("login")}};
        QCOMPARE(run(api().request<MacAccountResult>(QStringLiteral("code"), contact, {}, std::nullopt)).kind,
                 QStringLiteral("ok"));
        const Outcome again =
            run(api().request<MacAccountResult>(QStringLiteral("code"), contact, {}, std::nullopt));
        QCOMPARE(again.status, 429);
        QVERIFY(again.retryAfter.value_or(0) > 0);

        const QJsonArray codes = m_service.codes();
        // Only one code was issued, since the second request was refused.
        QCOMPARE(codes.size(), 1);
        const QString code = codes.first().toObject().value(QStringLiteral("code")).toString();
        const MacAccountResult signedIn = test::await(api().request<MacAccountResult>(
            QStringLiteral("verify"),
            Fields{{QStringLiteral("kind"), QStringLiteral("email")},
                   {QStringLiteral("value"), QStringLiteral("user@example.com")},
                   {QStringLiteral("code"), code}},
            {}, std::nullopt));
        // Verifying the code returns the account, a session token and a device claim ticket.
        QVERIFY(signedIn.account && signedIn.token && signedIn.deviceClaim);
        QCOMPARE(signedIn.account->email, QStringLiteral("user@example.com"));
        const QString token = *signedIn.token;

        const Outcome claimed = run(api().claimMac(QStringLiteral("host-1"), QStringLiteral("Mac"),
                                                   QStringLiteral("key-1"), *signedIn.deviceClaim, token));
        QCOMPARE(claimed.kind, QStringLiteral("ok"));
        // registerMac after claimMac on the same host ID still succeeds, and its value is the host
        // token used below.
        const Outcome registered = run(api().registerMac(QStringLiteral("host-1"), QStringLiteral("Mac"),
                                                         QStringLiteral("key-1"), token));
        QCOMPARE(registered.kind, QStringLiteral("ok"));
        // 1/0: the Mac is listed, no phone yet.
        QCOMPARE(run(api().devices(token)).value, QStringLiteral("1/0"));

        m_service.control("POST", QStringLiteral("phone"),
                          {{QStringLiteral("account"), QStringLiteral("user@example.com")},
                           {QStringLiteral("id"), QStringLiteral("phone-1")}});
        m_service.control(
            "POST", QStringLiteral("host"),
            {{QStringLiteral("id"), QStringLiteral("host-1")},
             {QStringLiteral("online"), true},
             {QStringLiteral("controller"), QJsonObject{{QStringLiteral("id"), QStringLiteral("phone-1")},
                                                        {QStringLiteral("name"), QStringLiteral("P")}}}});
        const MacAccountDevices devices = test::await(api().devices(token));
        const auto controller = devices.controller(QStringLiteral("host-1"), true);
        QVERIFY(controller);
        // registered.value is the host token from registerMac. The first disconnect succeeds, and
        // repeating the same disconnect gets 409.
        QCOMPARE(run(api().disconnectPhone(*controller, registered.value)).kind, QStringLiteral("ok"));
        QCOMPARE(run(api().disconnectPhone(*controller, registered.value)).status, 409);

        QCOMPARE(run(api().logoutMac(QStringLiteral("host-1"), QStringLiteral("key-1"), token)).kind,
                 QStringLiteral("ok"));
        // After logout the host is gone and the phone remains: 0/1.
        QCOMPARE(run(api().devices(token)).value, QStringLiteral("0/1"));
        // An unknown token gets the expired text.
        const Outcome stale = run(
            api().request<MacAccountResult>(QStringLiteral("me"), std::nullopt, {}, QStringLiteral("stale")));
        QCOMPARE(stale.text, QStringLiteral("Veltrano 登录已失效，请重新登录。"));
    }

    void standInSurvivesMalformedPath()
    {
        // "%FF" is no UTF-8: the stand-in refuses that request and goes on serving the next.
        QNetworkAccessManager network;
        QNetworkReply *malformed = network.get(QNetworkRequest(
            QUrl::fromEncoded(m_service.origin().toLatin1() + "/veltrano/v1/account/%FF", QUrl::StrictMode)));
        QTRY_VERIFY(malformed->isFinished());
        // That request gets 400, and the following ordinary me request must still succeed.
        QCOMPARE(malformed->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
        delete malformed;
        reply(QStringLiteral("me"), 200, "{}");
        QCOMPARE(run(call(QStringLiteral("me"))).kind, QStringLiteral("ok"));
    }

    void retryAfterParsing_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("expected"); // INT_MIN: none
        const int none = std::numeric_limits<int>::min();
        // Accepted form: an optional sign, then digits only, within int. Empty input, a bare sign,
        // a leading space, hex and int overflow all give nullopt.
        QTest::newRow("30") << QByteArray("30") << 30;
        QTest::newRow("-5") << QByteArray("-5") << -5;
        QTest::newRow("+0") << QByteArray("+0") << 0;
        QTest::newRow("empty") << QByteArray() << none;
        QTest::newRow("sign only") << QByteArray("-") << none;
        QTest::newRow("spaces") << QByteArray(" 30") << none;
        QTest::newRow("hex") << QByteArray("0x1e") << none;
        QTest::newRow("int max") << QByteArray("2147483647") << 2147483647;
        // This expected value equals the none marker, so retryAfterParsing handles this row on its
        // own.
        QTest::newRow("int min") << QByteArray("-2147483648") << std::numeric_limits<int>::min() + 0;
        QTest::newRow("beyond int") << QByteArray("2147483648") << none;
    }

    void retryAfterParsing()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, expected);
        // parseRetryAfter is static and takes the raw header bytes, so no request is needed.
        const auto parsed = MacAccountAPI::parseRetryAfter(header);
        // For int min the marker would read as none, so this row compares against an engaged
        // optional instead.
        if (QTest::currentDataTag() == QByteArray("int min")) {
            QCOMPARE(parsed, std::optional(std::numeric_limits<int>::min()));
            return;
        }
        QCOMPARE(parsed,
                 expected == std::numeric_limits<int>::min() ? std::nullopt : std::optional(expected));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, whose event loop carries the network
// traffic.
QTEST_GUILESS_MAIN(AccountApiTest)
#include "tst_account_api.moc"
