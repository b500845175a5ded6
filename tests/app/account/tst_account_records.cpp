/*
 * Checks the account record types against JSON and typed text. Decoding either yields a record or
 * throws a SystemError in the decoding domain, and accepted accounts survive an encode and decode
 * round trip. Device lists are checked for decoding, equality and the controller lookup for a
 * host. Contact kinds are checked for their texts, for how typed input is normalized and for which
 * text is accepted, and code-request results for equality. Most tests are data driven: each
 * `_data` slot adds named rows whose columns the matching slot reads with QFETCH, one run per row.
 */
#include "app/account/types/MacAccount.h"
#include "app/account/types/MacAccountDevices.h"
#include "app/account/types/MacAccountResult.h"
#include "app/account/types/MacCodeRequestResult.h"
#include "app/account/types/MacContact.h"
#include "platform/Errors.h"
#include "platform/JsonWriter.h"

#include <QTest>

using namespace veltrano;

namespace {

// Wraps parseJsonObject so a literal can be passed straight to a decoder; only resultFields uses
// it.
QJsonObject object(const char *json)
{
    return parseJsonObject(QByteArray(json));
}

} // namespace

class AccountRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows that should fail still fill displayName and hasPassword with placeholders, because
    // every row needs every column. The slot reads those two only after a successful decode. The
    // rows show the display-name rule: e-mail is used before phone, and the fixed account label is
    // used when neither is present.
    void accountDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<bool>("hasPassword");

        QTest::newRow("neither contact")
            << QByteArray(R"({"id":"a","hasPassword":false})") << true << "Veltrano 账号" << false;
        QTest::newRow("both contacts: e-mail wins")
            << QByteArray(R"({"id":"a","email":"x@y.z","phone":"+8613800000000","hasPassword":true})") << true
            << "x@y.z" << true;
        QTest::newRow("phone only") << QByteArray(
                                           R"({"id":"a","phone":"+8613800000000","hasPassword":false})")
                                    << true << "+8613800000000" << false;
        // A present but empty e-mail still wins over the phone, so the display name is the empty
        // string rather than the number.
        QTest::newRow("empty e-mail still counts")
            << QByteArray(R"({"id":"a","email":"","phone":"+8613800000000","hasPassword":false})") << true
            << "" << false;
        // A JSON null e-mail is treated like a missing key, so the phone number becomes the
        // display name.
        QTest::newRow("null e-mail is absent")
            << QByteArray(R"({"id":"a","email":null,"phone":"+8613800000000","hasPassword":false})") << true
            << "+8613800000000" << false;
        QTest::newRow("unknown keys ignored")
            << QByteArray(R"({"id":"a","hasPassword":true,"x":[1]})") << true << "Veltrano 账号" << true;
        // Both id and hasPassword are required. Wrong JSON types are rejected rather than
        // converted, as the string "true" and the number 1 show.
        QTest::newRow("missing hasPassword") << QByteArray(R"({"id":"a"})") << false << "" << false;
        QTest::newRow("missing id") << QByteArray(R"({"hasPassword":true})") << false << "" << false;
        QTest::newRow("hasPassword as string")
            << QByteArray(R"({"id":"a","hasPassword":"true"})") << false << "" << false;
        QTest::newRow("id as number") << QByteArray(R"({"id":1,"hasPassword":true})") << false << "" << false;
    }

    void accountDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // decode throws on rejection. If a row meant to fail decodes anyway, QVERIFY(decodes)
        // fails the run.
        try {
            const MacAccount account = MacAccount::decode(parseJsonObject(json));
            QVERIFY(decodes);
            QFETCH(QString, displayName);
            QFETCH(bool, hasPassword);
            QCOMPARE(account.displayName(), displayName);
            QCOMPARE(account.hasPassword, hasPassword);
            // Written back, absent contacts stay absent and the record reads the same.
            QCOMPARE(MacAccount::decode(account.encode()), account);
        } catch (const SystemError &error) {
            // The error's description becomes the failure message, so an unexpected rejection says
            // why it happened.
            QVERIFY2(!decodes, qPrintable(error.description()));
            // Only errors in the decoding domain count as an expected rejection; a SystemError
            // from any other domain fails the comparison.
            QCOMPARE(error.domain(), kDecodingDomain);
        }
    }

    void accountWritesOnlyPresentContacts()
    {
        // The braces set id, e-mail, phone and hasPassword in that order. The e-mail is left as
        // nullopt so the encoder has one absent contact to handle.
        const MacAccount account{QStringLiteral("a"), std::nullopt, QStringLiteral("+8613800000000"), false};
        const QJsonObject json = account.encode();
        // An absent optional is written as no key at all, not as a JSON null.
        QVERIFY(!json.contains(QStringLiteral("email")));
        QCOMPARE(json.value(QStringLiteral("phone")).toString(), QStringLiteral("+8613800000000"));
        QCOMPARE(json.value(QStringLiteral("hasPassword")), QJsonValue(false));
    }

    // Every top-level field of the result is optional, so an empty object decodes and nulls read
    // as absent. A nested account must still meet MacAccount's own rules, and a present field of
    // the wrong type rejects the whole reply.
    void resultDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("sign-in reply")
            << QByteArray(R"({"account":{"id":"a","hasPassword":false},"token":"t","deviceClaim":"c"})")
            << true;
        QTest::newRow("claim reply") << QByteArray(R"({"ok":true,"hostToken":"h"})") << true;
        QTest::newRow("nulls are absent") << QByteArray(R"({"account":null,"token":null,"ok":null})") << true;
        QTest::newRow("account without hasPassword")
            << QByteArray(R"({"account":{"id":"a"},"token":"t"})") << false;
        QTest::newRow("account without id") << QByteArray(R"({"account":{"hasPassword":true}})") << false;
        QTest::newRow("ok as string") << QByteArray(R"({"ok":"true"})") << false;
        QTest::newRow("token as number") << QByteArray(R"({"token":5})") << false;
        QTest::newRow("account as array") << QByteArray(R"({"account":[]})") << false;
    }

    void resultDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // Set only after decode returns. SystemError is swallowed so the comparison below decides
        // the row, while any other exception type escapes and fails the test.
        bool decoded = false;
        try {
            MacAccountResult::decode(parseJsonObject(json));
            decoded = true;
        } catch (const SystemError &) {
        }
        QCOMPARE(decoded, decodes);
    }

    void resultFields()
    {
        // Fills every field at once, so each one is checked to land in its own member. ok is false
        // to show that a false value is kept as false.
        const auto result = MacAccountResult::decode(object(
            R"({"account":{"id":"a","hasPassword":true},"token":"t","hostToken":"h","deviceClaim":"c","ok":false})"));
        QCOMPARE(result.account->id, QStringLiteral("a"));
        QCOMPARE(result.token, QStringLiteral("t"));
        QCOMPARE(result.hostToken, QStringLiteral("h"));
        QCOMPARE(result.deviceClaim, QStringLiteral("c"));
        QCOMPARE(result.ok, false);
    }

    // hosts and phones are both required lists, and each device needs an id and a name. online may
    // be null. A controller entry needs a name, and the intentId shown in the full host row is
    // accepted.
    void devicesDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("empty lists") << QByteArray(R"({"hosts":[],"phones":[]})") << true;
        QTest::newRow("full host")
            << QByteArray(R"({"hosts":[{"id":"h","name":"Mac","online":true,"platform":"macos",
                 "controller":{"id":"p","name":"iPhone","intentId":"i"}}],"phones":[{"id":"p","name":"iPhone"}]})")
            << true;
        QTest::newRow("online null")
            << QByteArray(R"({"hosts":[{"id":"h","name":"Mac","online":null}],"phones":[]})") << true;
        QTest::newRow("missing hosts") << QByteArray(R"({"phones":[]})") << false;
        QTest::newRow("missing phones") << QByteArray(R"({"hosts":[]})") << false;
        QTest::newRow("host without name") << QByteArray(R"({"hosts":[{"id":"h"}],"phones":[]})") << false;
        QTest::newRow("controller without name")
            << QByteArray(R"({"hosts":[{"id":"h","name":"Mac","controller":{"id":"p"}}],"phones":[]})")
            << false;
        QTest::newRow("online as string")
            << QByteArray(R"({"hosts":[{"id":"h","name":"M","online":"yes"}],"phones":[]})") << false;
        QTest::newRow("device not an object") << QByteArray(R"({"hosts":["h"],"phones":[]})") << false;
        QTest::newRow("hosts not a list") << QByteArray(R"({"hosts":{},"phones":[]})") << false;
    }

    void devicesDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        bool decoded = false;
        try {
            const auto devices = MacAccountDevices::decode(parseJsonObject(json));
            decoded = true;
            // The extra check is keyed to the row's data tag, so renaming the "online null" row
            // would skip it without any failure.
            if (!devices.hosts.isEmpty() && QTest::currentDataTag() == QByteArray("online null"))
                QCOMPARE(devices.hosts.first().online, std::nullopt);
        } catch (const SystemError &) {
        }
        QCOMPARE(decoded, decodes);
    }

    // Equality must cover nested fields. Changing one host's online flag, or one phone's platform
    // after b is reset from a, each has to make the two values unequal.
    void devicesEquality()
    {
        const QByteArray json =
            R"({"hosts":[{"id":"h","name":"Mac","online":true}],"phones":[{"id":"p","name":"P"}]})";
        const auto a = MacAccountDevices::decode(parseJsonObject(json));
        auto b = a;
        QCOMPARE(a, b);
        b.hosts[0].online = false;
        QVERIFY(a != b);
        b = a;
        b.phones[0].platform = QStringLiteral("ios");
        QVERIFY(a != b);
    }

    // A controller is returned only when the service is online, a host id is given, and the first
    // host with that id has online set to true and carries a controller. An absent or false online
    // gives none.
    void controllerOfHost_data()
    {
        QTest::addColumn<QByteArray>("hosts");
        QTest::addColumn<QString>("hostID"); // empty: absent
        QTest::addColumn<bool>("serviceOnline");
        QTest::addColumn<QString>("expected"); // empty: none

        const QByteArray controlled =
            R"([{"id":"h","name":"Mac","online":true,"controller":{"id":"p","name":"P"}}])";
        QTest::newRow("controlled") << controlled << "h" << true << "p";
        QTest::newRow("service offline") << controlled << "h" << false << "";
        QTest::newRow("no host id") << controlled << "" << true << "";
        QTest::newRow("other host") << controlled << "x" << true << "";
        QTest::newRow("online absent")
            << QByteArray(R"([{"id":"h","name":"Mac","controller":{"id":"p","name":"P"}}])") << "h" << true
            << "";
        QTest::newRow("online false")
            << QByteArray(R"([{"id":"h","name":"Mac","online":false,"controller":{"id":"p","name":"P"}}])")
            << "h" << true << "";
        QTest::newRow("online without controller")
            << QByteArray(R"([{"id":"h","name":"Mac","online":true}])") << "h" << true << "";
        QTest::newRow("first of two with the same id")
            << QByteArray(R"([{"id":"h","name":"A","online":true,"controller":{"id":"p1","name":"P"}},
                             {"id":"h","name":"B","online":true,"controller":{"id":"p2","name":"P"}}])")
            << "h" << true << "p1";
        // The lookup stops at the first host whose id matches. Because that host is offline, the
        // online second host with the same id is not used.
        QTest::newRow("first of two is offline") << QByteArray(R"([{"id":"h","name":"A","online":false},
                             {"id":"h","name":"B","online":true,"controller":{"id":"p2","name":"P"}}])")
                                                 << "h" << true << "";
    }

    void controllerOfHost()
    {
        QFETCH(QByteArray, hosts);
        QFETCH(QString, hostID);
        QFETCH(bool, serviceOnline);
        QFETCH(QString, expected);
        // Wraps the row's host array in a full devices object with an empty phones list, which
        // decode requires.
        const auto devices =
            MacAccountDevices::decode(parseJsonObject("{\"hosts\":" + hosts + ",\"phones\":[]}"));
        // An empty hostID column is turned into nullopt, so the "no host id" row tests the absent
        // case rather than an empty id.
        const auto controller =
            devices.controller(hostID.isEmpty() ? std::nullopt : std::optional(hostID), serviceOnline);
        // No controller maps to an empty string, matching the row convention for "none".
        QCOMPARE(controller ? controller->id : QString(), expected);
    }

    void roles()
    {
        // Roles are written in lower case, and parsing is case sensitive: "Host" gives no role.
        QCOMPARE(toString(MacAccountDevices::Role::host), QStringLiteral("host"));
        QCOMPARE(toString(MacAccountDevices::Role::phone), QStringLiteral("phone"));
        QVERIFY(macAccountRoleFromString(QStringLiteral("phone")) == MacAccountDevices::Role::phone);
        QVERIFY(!macAccountRoleFromString(QStringLiteral("Host")));
    }

    void contactTexts()
    {
        // allMacContacts lists e-mail first, then phone.
        QVERIFY(allMacContacts[0] == MacContact::email);
        QVERIFY(allMacContacts[1] == MacContact::phone);
        QCOMPARE(toString(MacContact::email), QStringLiteral("email"));
        QCOMPARE(toString(MacContact::phone), QStringLiteral("phone"));
        QVERIFY(macContactFromString(QStringLiteral("phone")) == MacContact::phone);
        QVERIFY(!macContactFromString(QStringLiteral("sms")));
        // label and placeholder give the user-facing texts for each contact kind; the phone
        // placeholder asks for the number with its country code.
        QCOMPARE(label(MacContact::email), QStringLiteral("邮箱"));
        QCOMPARE(label(MacContact::phone), QStringLiteral("手机号"));
        QCOMPARE(placeholder(MacContact::email), QStringLiteral("邮箱地址"));
        QCOMPARE(placeholder(MacContact::phone), QStringLiteral("手机号（含区号，如 +86）"));
    }

    // For e-mail, surrounding whitespace such as tabs and newlines is trimmed and the text is
    // lower-cased, while inner spaces are kept. For a phone, spaces, parentheses, hyphens and the
    // newline are removed, but dots, slashes and letters stay as typed and are not lower-cased.
    void normalizing_data()
    {
        QTest::addColumn<MacContact>("contact");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");

        QTest::newRow("e-mail mixed case, spaces, newline")
            << MacContact::email << " \tUser.Name@Example.COM \n"
            << "user.name@example.com";
        QTest::newRow("e-mail inner space kept") << MacContact::email << " a b@c.d "
                                                 << "a b@c.d";
        QTest::newRow("phone grouped") << MacContact::phone << " +86 (138) 0013-8000\n"
                                       << "+8613800138000";
        QTest::newRow("phone keeps other characters") << MacContact::phone << "+1.555/0100"
                                                      << "+1.555/0100";
        QTest::newRow("phone is not lower-cased") << MacContact::phone << "+1ABC"
                                                  << "+1ABC";
    }

    void normalizing()
    {
        QFETCH(MacContact, contact);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QCOMPARE(normalized(contact, typed), expected);
    }

    // A phone must be a plus followed by 8 to 15 ASCII digits whose first digit is not zero;
    // "+12345678" holds exactly 8 digits. accepts does not trim, so a trailing newline fails and
    // input should go through normalized first. An e-mail needs text before a single @, a dot
    // after it, no whitespace of any kind and no control character, DEL included. Non-ASCII
    // letters are allowed.
    void accepting_data()
    {
        QTest::addColumn<MacContact>("contact");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("phone 8 digits") << MacContact::phone << "+12345678" << true;
        QTest::newRow("phone 15 digits") << MacContact::phone << "+123456789012345" << true;
        QTest::newRow("phone 7 digits") << MacContact::phone << "+1234567" << false;
        QTest::newRow("phone 16 digits") << MacContact::phone << "+1234567890123456" << false;
        QTest::newRow("phone without plus") << MacContact::phone << "8613800138000" << false;
        QTest::newRow("phone first digit 0") << MacContact::phone << "+0123456789" << false;
        QTest::newRow("phone with trailing newline") << MacContact::phone << "+8613800138000\n" << false;
        QTest::newRow("phone with Arabic-Indic digits")
            << MacContact::phone << QString::fromUtf8("+86\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668")
            << false;
        QTest::newRow("e-mail shortest") << MacContact::email << "a@b.c" << true;
        QTest::newRow("e-mail Chinese") << MacContact::email << QString::fromUtf8("用户@例子.中国") << true;
        QTest::newRow("e-mail no dot after @") << MacContact::email << "a@bc" << false;
        QTest::newRow("e-mail dot only before @") << MacContact::email << "a.b@c" << false;
        QTest::newRow("e-mail space") << MacContact::email << "a b@c.d" << false;
        QTest::newRow("e-mail ideographic space")
            << MacContact::email << QString::fromUtf8("a\u3000b@c.d") << false;
        QTest::newRow("e-mail second @") << MacContact::email << "a@b@c.d" << false;
        QTest::newRow("e-mail control character")
            << MacContact::email << QString::fromUtf8("a\x01@b.c") << false;
        QTest::newRow("e-mail DEL") << MacContact::email << QString::fromUtf8("a\x7f@b.c") << false;
        QTest::newRow("e-mail nothing before @") << MacContact::email << "@b.c" << false;
        QTest::newRow("e-mail trailing newline") << MacContact::email << "a@b.c\n" << false;

        const QString domain = QStringLiteral("@b.c");
        // 250 letters plus the 4 units of "@b.c" make 254 UTF-16 units, the longest accepted
        // e-mail; 251 letters make 255 and are rejected.
        QTest::newRow("e-mail 254 units")
            << MacContact::email << QString(250, QLatin1Char('a')) + domain << true;
        QTest::newRow("e-mail 255 units")
            << MacContact::email << QString(251, QLatin1Char('a')) + domain << false;
        // 255 ASCII digits fail as a phone, since the text has no leading plus and is also far
        // over 15 digits.
        QTest::newRow("phone 255 units") << MacContact::phone << QString(255, QLatin1Char('1')) << false;
    }

    void accepting()
    {
        QFETCH(MacContact, contact);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(accepts(contact, text), accepted);
    }

    // Two retryAfter results are equal only with the same number of seconds. retryAfter(0) still
    // has the retryAfter kind and is not folded into sent.
    void codeRequestResults()
    {
        QVERIFY(MacCodeRequestResult::retryAfter(30) == MacCodeRequestResult::retryAfter(30));
        QVERIFY(MacCodeRequestResult::retryAfter(30) != MacCodeRequestResult::retryAfter(31));
        QVERIFY(MacCodeRequestResult::retryAfter(30) != MacCodeRequestResult::sent());
        QVERIFY(MacCodeRequestResult::sent() != MacCodeRequestResult::failed());
        QVERIFY(MacCodeRequestResult::failed() == MacCodeRequestResult::failed());
        QVERIFY(MacCodeRequestResult::retryAfter(0).kind() == MacCodeRequestResult::Kind::retryAfter);
    }
};

// Runs the slots under a QCoreApplication without a GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(AccountRecordsTest)
#include "tst_account_records.moc"
