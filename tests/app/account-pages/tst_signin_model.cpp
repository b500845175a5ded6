/*
 * Checks SignInModel and the signin text helpers without any widgets. Each test builds a Rig with
 * a clock, a scripted account and a model built over both. It drives the model through public
 * calls such as setInput, select, submit, requestCode and editCode, and advances the clock to
 * reach countdown and expiry boundaries. It then reads back form(), focus, input errors and
 * deliveries, together with the requests and sign-ins that the account recorded. The account's
 * answers are set before the call that should receive them: queued retry or failure replies, held
 * replies released later, or rejected codes. Text and filter helpers such as filteredCode,
 * statusRow and sentToLine are called directly with table data.
 */
#include "FakeSignInAccount.h"
#include "app/account-pages/core/SignInModel.h"
#include "app/account-pages/core/SignInTexts.h"
#include "support/FakeClock.h"

#include <QSignalSpy>
#include <QTest>

using namespace veltrano;
using namespace std::chrono_literals;
using Mode = SignInModel::Mode;
using Field = SignInModel::Field;

// These registrations let QTest columns and QFETCH carry the mode, field and contact enums.
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Field)
Q_DECLARE_METATYPE(MacContact)

namespace {

// Declaration order builds the clock and the account before the model that is constructed from
// them.
struct Rig {
    test::FakeClock clock;
    test::FakeSignInAccount account;
    SignInModel model{account, clock};
};

// Answers the next code request with `reply`: "sent", "retry:<n>" or "failed".
MacCodeRequestResult replyFrom(const QString &reply)
{
    if (reply == QLatin1String("sent"))
        return MacCodeRequestResult::sent();
    if (reply.startsWith(QLatin1String("retry:")))
        return MacCodeRequestResult::retryAfter(reply.mid(6).toInt());
    // Any other text, including an empty one, gives a failed answer.
    return MacCodeRequestResult::failed();
}

} // namespace

class SignInModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initialState()
    {
        Rig rig;
        QCOMPARE(rig.model.mode(), Mode::code);
        QVERIFY(rig.model.contact() == MacContact::email);
        QVERIFY(!rig.model.focus());
        QVERIFY(!rig.model.verifying());
        QVERIFY(rig.model.deliveries().isEmpty());
        QVERIFY(!rig.model.countryMenuExpanded());
        // A fresh model offers its get-code action, enabled, before anything is typed.
        QCOMPARE(rig.model.form().primary, (SignInModel::PrimaryAction{QStringLiteral("获取验证码"), true}));
    }

    void primaryButton_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<MacContact>("contact");
        QTest::addColumn<QString>("reply");  // the answer to a code request made at 0 s
        QTest::addColumn<bool>("codeStage"); // opened through showCode when no reply opened it
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<int>("elapsedMs"); // when the form is evaluated
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enabled");

        // Short names keep the table rows on one line each.
        const auto e = MacContact::email;
        const auto p = MacContact::phone;
        const QString none;
        // clang-format off
        QTest::newRow("password mode") << Mode::password << e << none << false << none << "secret" << none << 0 << "登录" << true;
        QTest::newRow("password mode, nothing typed") << Mode::password << e << none << false << none << none << none << 0 << "登录" << true;
        // The code stage needs all six digits: five keep the primary disabled.
        QTest::newRow("code stage, five digits") << Mode::code << e << "sent" << true << "12345" << none << none << 0 << "验证并继续" << false;
        QTest::newRow("code stage, six digits") << Mode::code << e << "sent" << true << "123456" << none << none << 0 << "验证并继续" << true;
        // A code stage opened by showCode, with no request and so no delivery, still enables the
        // primary for six digits.
        QTest::newRow("code stage from the menu, no delivery") << Mode::code << e << none << true << "123456" << none << none << 0 << "验证并继续" << true;
        // The code is valid for 600 000 ms: at 599 999 ms it is still verifiable, and at exactly
        // 600 000 ms the title turns into the enabled resend action.
        QTest::newRow("code stage, just before expiry") << Mode::code << e << "sent" << true << "123456" << none << none << 599999 << "验证并继续" << true;
        QTest::newRow("code stage, expired") << Mode::code << e << "sent" << true << "123456" << none << none << 600000 << "重新发送验证码" << true;
        // In the reset code stage, expiry keeps the reset title but disables it, even though the
        // passwords match.
        QTest::newRow("reset code stage, expired") << Mode::reset << e << "sent" << true << "123456" << "password1" << "password1" << 600000 << "重设密码并登录" << false;
        QTest::newRow("reset, seven characters") << Mode::reset << e << "sent" << true << "123456" << "passwor" << "passwor" << 0 << "重设密码并登录" << false;
        // Each é is written as e plus a combining accent, so seven of them take fourteen UTF-16
        // units yet count as seven characters and fall short of the eight needed.
        QTest::newRow("reset, seven perceived characters in fourteen units") << Mode::reset << e << "sent" << true << "123456" << "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301" << "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301" << 0 << "重设密码并登录" << false;
        // Eight characters are enough only when the confirmation matches; password against
        // passwore stays disabled.
        QTest::newRow("reset, eight characters confirmed") << Mode::reset << e << "sent" << true << "123456" << "password" << "password" << 0 << "重设密码并登录" << true;
        QTest::newRow("reset, eight characters not confirmed") << Mode::reset << e << "sent" << true << "123456" << "password" << "passwore" << 0 << "重设密码并登录" << false;
        QTest::newRow("reset, five digits") << Mode::reset << e << "sent" << true << "12345" << "password" << "password" << 0 << "重设密码并登录" << false;
        // Back in the entry stage with a code still valid, the primary offers to enter that code;
        // in reset mode 70 s is still inside the validity.
        QTest::newRow("entry, code still valid") << Mode::code << e << "sent" << false << none << none << none << 30000 << "输入验证码" << true;
        QTest::newRow("entry reset, code still valid") << Mode::reset << e << "sent" << false << none << none << none << 70000 << "输入验证码" << true;
        QTest::newRow("entry, code expired") << Mode::code << e << "sent" << false << none << none << none << 600000 << "获取验证码" << true;
        QTest::newRow("entry, retry wait") << Mode::code << e << "retry:42" << false << none << none << none << 0 << "42 秒后可重发" << false;
        // With 42 s to wait and 41.5 s elapsed, 0.5 s remain, which the title rounds up to 1 s; at
        // 42 000 ms the wait is over.
        QTest::newRow("entry, retry wait rounds up") << Mode::code << e << "retry:42" << false << none << none << none << 41500 << "1 秒后可重发" << false;
        QTest::newRow("entry, retry wait over") << Mode::code << e << "retry:42" << false << none << none << none << 42000 << "获取验证码" << true;
        // In code mode the phone contact gets the SMS wording, while reset mode with a phone keeps
        // the general get-code title.
        QTest::newRow("entry phone, retry wait over") << Mode::code << p << "retry:5" << false << none << none << none << 5000 << "获取短信验证码" << true;
        QTest::newRow("entry phone") << Mode::code << p << none << false << none << none << none << 0 << "获取短信验证码" << true;
        QTest::newRow("entry reset phone") << Mode::reset << p << none << false << none << none << none << 0 << "获取验证码" << true;
        // A failed request leaves the entry as if nothing had been asked.
        QTest::newRow("entry, failed request") << Mode::code << e << "failed" << false << none << none << none << 0 << "获取验证码" << true;
        // clang-format on
    }

    void primaryButton()
    {
        QFETCH(Mode, mode);
        QFETCH(MacContact, contact);
        QFETCH(QString, reply);
        QFETCH(bool, codeStage);
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(int, elapsedMs);
        QFETCH(QString, title);
        QFETCH(bool, enabled);

        Rig rig;
        // The contact is chosen first because switching to phone resets the mode to code and
        // clears the input, as the selectContact test shows. The mode and the input therefore come
        // after it.
        rig.model.selectContact(contact);
        rig.model.select(mode);
        rig.model.setInput(contact == MacContact::email ? QStringLiteral("a@b.cn")
                                                        : QStringLiteral("13800138000"));
        // The queued answer is taken by this request; rows with an empty reply make no request at
        // all.
        if (!reply.isEmpty()) {
            rig.account.codeReplies.push_back(replyFrom(reply));
            rig.model.requestCode(rig.model.challenge());
        }
        // A row that wants the code stage but got no sent answer opens it with showCode; a row
        // that wants entry after a sent answer returns with changeContact.
        if (codeStage && !rig.model.isCodeStage())
            rig.model.showCode(rig.model.challenge());
        if (!codeStage && rig.model.isCodeStage())
            rig.model.changeContact();
        rig.model.editCode(code);
        rig.model.setPassword(password);
        rig.model.setConfirmation(confirmation);
        // The request was made at 0 s, so advancing by elapsedMs evaluates the form that many
        // milliseconds after it.
        rig.clock.advance(std::chrono::milliseconds(elapsedMs));

        const auto form = rig.model.form();
        QCOMPARE(form.primary.title, title);
        QCOMPARE(form.primary.enabled, enabled);
    }

    // Expired and a retry wait: the countdown disables the resend offer until it ends.
    void expiredDuringRetryWait()
    {
        Rig rig;
        rig.model.setInput(QStringLiteral("a@b.cn"));
        rig.model.submit();
        QVERIFY(rig.model.isCodeStage());
        // The second request, at 590 s, gets a 30 s wait ending at 620 s, while the first code
        // still expires at 600 s.
        rig.clock.advance(590s);
        rig.account.codeReplies.push_back(MacCodeRequestResult::retryAfter(30));
        rig.model.requestCode(*rig.model.verifying());
        // 605 s is past the expiry, and 620 − 605 = 15 s remain, so the resend action shows but
        // stays disabled until the wait ends.
        rig.clock.advance(15s); // 605 s: expired, 15 s to wait
        auto form = rig.model.form();
        QVERIFY(form.expired);
        QCOMPARE(form.seconds, 15);
        QCOMPARE(form.primary, (SignInModel::PrimaryAction{QStringLiteral("重新发送验证码"), false}));
        rig.clock.advance(15s);
        QCOMPARE(rig.model.form().primary,
                 (SignInModel::PrimaryAction{QStringLiteral("重新发送验证码"), true}));
    }

    void challengeIdentity_data()
    {
        QTest::addColumn<MacContact>("contact");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("address");

        // Every spelling of the mainland number becomes +86 followed by the eleven digits, and the
        // e-mail is trimmed and lower-cased.
        QTest::newRow("with and without +86") << MacContact::phone << "+86 138-0013-8000"
                                              << "13800138000"
                                              << "+8613800138000";
        QTest::newRow("brackets and spaces") << MacContact::phone << "(138)0013 8000"
                                             << "13800138000"
                                             << "+8613800138000";
        QTest::newRow("e-mail case and spaces") << MacContact::email << " A@B.cn "
                                                << "a@b.cn"
                                                << "a@b.cn";
    }

    // The same address typed differently is one challenge and shares its timing.
    void challengeIdentity()
    {
        QFETCH(MacContact, contact);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, address);

        Rig rig;
        rig.model.selectContact(contact);
        rig.model.setInput(first);
        const auto challenge = rig.model.challenge();
        // The challenge already holds the normalized address, and the request sends that same
        // value.
        QCOMPARE(challenge.address, address);
        rig.model.submit();
        QCOMPARE(rig.account.codeRequests.size(), 1);
        QCOMPARE(rig.account.codeRequests.first().value, address);
        // After returning to entry and typing the second spelling, the challenge compares and
        // hashes equal to the first one. The model therefore reuses its delivery: the title offers
        // to enter the code, and submit reopens verification without a new request.
        rig.model.changeContact();
        rig.model.setInput(second);
        QCOMPARE(rig.model.challenge(), challenge);
        QCOMPARE(qHash(rig.model.challenge()), qHash(challenge));
        QCOMPARE(rig.model.form().primary.title, QStringLiteral("输入验证码"));
        rig.model.submit();
        QCOMPARE(rig.account.codeRequests.size(), 1); // the code sent is still valid
        QCOMPARE(rig.model.verifying(), std::optional(challenge));
    }

    void refusedAddress_data()
    {
        QTest::addColumn<MacContact>("contact");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        // A mainland number needs eleven digits, so ten or twelve are refused, and an e-mail
        // without a dot after the @ is refused too.
        QTest::newRow("ten digits") << MacContact::phone << "1380013800"
                                    << "请输入有效的手机号。";
        QTest::newRow("twelve digits") << MacContact::phone << "138001380001"
                                       << "请输入有效的手机号。";
        QTest::newRow("no domain") << MacContact::email << "a@b"
                                   << "请输入有效的邮箱地址。";
    }

    void refusedAddress()
    {
        QFETCH(MacContact, contact);
        QFETCH(QString, input);
        QFETCH(QString, message);

        Rig rig;
        rig.model.selectContact(contact);
        rig.model.setInput(input);
        // A refused address makes no request, marks the address field as the error and focuses it;
        // the message wording depends on the contact.
        rig.model.submit();
        QVERIFY(rig.account.codeRequests.isEmpty());
        QCOMPARE(rig.model.inputError(), std::optional(Field::address));
        QCOMPARE(rig.model.focus(), std::optional(Field::address));
        QCOMPARE(signin::inputErrorText(*rig.model.inputError(), contact), message);
        // Any edit clears the error, even one that is still invalid: 1380013800 plus 0 becomes
        // valid, but 138001380001 plus 0 and a@b0 are not.
        rig.model.setInput(input + u'0');
        QVERIFY(!rig.model.inputError());
    }

    void passwordModeChecksAddressFirst()
    {
        Rig rig;
        rig.model.select(Mode::password);
        rig.model.setInput(QStringLiteral("nope"));
        // The address is checked before the password, so with nope the error is on the address
        // even though no password is typed either.
        rig.model.submit();
        QCOMPARE(rig.model.inputError(), std::optional(Field::address));
        rig.model.setInput(QStringLiteral("a@b.cn"));
        rig.model.submit();
        // With a valid address and an empty password, the error and the focus move to the password
        // field and no sign-in starts.
        QCOMPARE(rig.model.inputError(), std::optional(Field::password));
        QCOMPARE(rig.model.focus(), std::optional(Field::password));
        QVERIFY(rig.account.signIns.isEmpty());
        rig.model.setPassword(QStringLiteral("pw"));
        QVERIFY(!rig.model.inputError());
        rig.model.submit();
        // The recorded sign-in carries the normalized address and the password, with no code and
        // no reset.
        QCOMPARE(rig.account.signIns.size(), 1);
        const auto call = rig.account.signIns.first();
        QCOMPARE(call.value, QStringLiteral("a@b.cn"));
        QVERIFY(!call.code);
        QCOMPARE(call.password, std::optional(QStringLiteral("pw")));
        QVERIFY(!call.reset);
    }

    // The two purposes keep separate timing.
    void purposesKeepSeparateTiming()
    {
        Rig rig;
        rig.model.setInput(QStringLiteral("a@b.cn"));
        rig.model.submit();
        QVERIFY(rig.model.isCodeStage());
        // The login code is still valid, yet reset mode offers to get a code, because its
        // challenge has a different purpose and keeps its own delivery.
        rig.model.select(Mode::reset);
        QCOMPARE(rig.model.form().primary, (SignInModel::PrimaryAction{QStringLiteral("获取验证码"), true}));
        rig.model.submit();
        // The second request carries the reset purpose, and the model now keeps one delivery per
        // purpose.
        QCOMPARE(rig.account.codeRequests.size(), 2);
        QCOMPARE(rig.account.codeRequests.at(1).purpose, QStringLiteral("reset"));
        QCOMPARE(rig.model.deliveries().size(), 2);
    }

    void selectContact()
    {
        Rig rig;
        rig.model.setInput(QStringLiteral("a@b.cn"));
        rig.model.select(Mode::password);
        QCOMPARE(rig.model.focus(), std::optional(Field::password));
        // Selecting the contact already chosen changes nothing. Choosing phone returns to code
        // mode and clears the input and the focus.
        rig.model.selectContact(MacContact::email);
        QCOMPARE(rig.model.mode(), Mode::password); // the method already selected: nothing
        rig.model.selectContact(MacContact::phone);
        QCOMPARE(rig.model.mode(), Mode::code);
        QVERIFY(rig.model.input().isEmpty());
        QVERIFY(!rig.model.focus());
    }

    // Submit an e-mail, retry at +60 s, expiry at +600 s, a new code after it, and a retry-after
    // answer after an expiry that empties the code.
    void codeSignInWalk()
    {
        Rig rig;
        // Ticking is started so that the clock's tick notices the expiry at 600 s and acts on it;
        // it is stopped at the end.
        rig.model.startTicking();
        rig.model.setInput(QStringLiteral(" A@B.cn "));
        rig.model.submit();
        QCOMPARE(rig.account.codeRequests.size(), 1);
        QVERIFY(rig.model.isCodeStage());
        QVERIFY(rig.model.code().isEmpty());
        QCOMPARE(rig.model.focus(), std::optional(Field::code));

        rig.clock.advance(59s);
        QCOMPARE(rig.model.form().seconds, 1);
        // With one second of the 60 s wait left, requestCode sends nothing.
        rig.model.requestCode(*rig.model.verifying()); // the countdown still runs: nothing
        QCOMPARE(rig.account.codeRequests.size(), 1);
        rig.clock.advance(1s);
        QCOMPARE(rig.model.form().seconds, 0);
        // Once the countdown reaches 0 with a code sent, the status row in code mode offers the
        // resend link.
        QCOMPARE(signin::statusRow(Mode::code, false, true, 0).right, signin::StatusRow::Right::resendLink);

        // Five digits are typed, and at 599 s the code field still holds the focus.
        rig.model.editCode(QStringLiteral("12345"));
        rig.clock.advance(539s);
        QCOMPARE(rig.model.focus(), std::optional(Field::code));
        QSignalSpy changes(&rig.model, &SignInModel::changed);
        rig.clock.advance(1s); // 600 s: the tick sees the expiry
        QVERIFY(rig.model.form().expired);
        QVERIFY(!rig.model.focus()); // the code field gives up the focus
        QVERIFY(changes.count() >= 1);
        QCOMPARE(rig.model.form().primary,
                 (SignInModel::PrimaryAction{QStringLiteral("重新发送验证码"), true}));

        // The resend after expiry is answered with a 30 s wait. The code empties and takes the
        // focus, the form is neither expired nor sent, and the primary asks for verification but
        // stays disabled.
        rig.account.codeReplies.push_back(MacCodeRequestResult::retryAfter(30));
        rig.model.submit();
        QCOMPARE(rig.account.codeRequests.size(), 2);
        QVERIFY(rig.model.code().isEmpty());
        QCOMPARE(rig.model.focus(), std::optional(Field::code));
        auto form = rig.model.form();
        QVERIFY(!form.expired);
        QVERIFY(!form.sent);
        QCOMPARE(form.seconds, 30);
        QCOMPARE(form.primary, (SignInModel::PrimaryAction{QStringLiteral("验证并继续"), false}));

        // After the 30 s wait, a request with no queued answer is sent; the third request marks
        // the form as sent, and the new code signs in with the normalized address.
        rig.clock.advance(30s);
        rig.model.requestCode(*rig.model.verifying());
        QCOMPARE(rig.account.codeRequests.size(), 3);
        QVERIFY(rig.model.form().sent);
        rig.model.editCode(QStringLiteral("654321"));
        rig.model.submit();
        QCOMPARE(rig.account.signIns.size(), 1);
        QCOMPARE(rig.account.signIns.first().code, std::optional(QStringLiteral("654321")));
        QCOMPARE(rig.account.signIns.first().value, QStringLiteral("a@b.cn"));
        // Stopping the tick removes its sleeper from the clock.
        rig.model.stopTicking();
        QCOMPARE(rig.clock.sleepers(), 0);
    }

    // The timing counts from the request, not from the reply: a reply 5 s late leaves 55 s to wait
    // and 595 s of validity.
    void timingCountsFromTheRequest()
    {
        Rig rig;
        rig.model.setInput(QStringLiteral("a@b.cn"));
        // Held replies are recorded but not answered until they are released. QTRY spins the event
        // loop until the released answer reaches the model.
        rig.account.holdReplies = true;
        rig.model.submit();
        QCOMPARE(rig.account.codeRequests.size(), 1);
        rig.clock.advance(5s);
        rig.account.releaseReplies();
        QTRY_VERIFY(rig.model.isCodeStage());
        // The request was made 5 s before the answer arrived, so 60 − 5 = 55 s of wait remain. The
        // code is still valid after 5 + 594 = 599 s and expires at 600 s.
        QCOMPARE(rig.model.form().seconds, 55);
        rig.clock.advance(594s);
        QVERIFY(!rig.model.form().expired);
        rig.clock.advance(1s);
        QVERIFY(rig.model.form().expired);
    }

    // At exactly `expiresAt` the code counts as expired: a submit asks for a new one, in the code
    // stage and back in the entry stage alike.
    void submitAtExactlyTheExpiryAsksForANewCode_data()
    {
        QTest::addColumn<bool>("codeStage");
        QTest::newRow("code stage") << true;
        QTest::newRow("entry stage") << false;
    }
    void submitAtExactlyTheExpiryAsksForANewCode()
    {
        QFETCH(bool, codeStage);
        Rig rig;
        rig.model.setInput(QStringLiteral("a@b.cn"));
        rig.model.submit();
        QVERIFY(rig.model.isCodeStage());
        if (!codeStage)
            rig.model.changeContact();
        // At 599 s the code is valid; one more second reaches the expiry, where submit asks for a
        // second code in both stages.
        rig.clock.advance(599s);
        QCOMPARE(rig.model.form().expired, false);
        rig.clock.advance(1s);
        rig.model.submit();
        QCOMPARE(rig.account.codeRequests.size(), 2);
    }

    // A retry-after answer that arrives at exactly the old code's expiry (asked for 10 s before):
    // the old code counts as expired from the answer's time, so no expiry is recorded, and the
    // code on screen empties and takes the focus.
    void retryAfterAnswerAtExactlyTheExpiry()
    {
        Rig rig;
        rig.model.setInput(QStringLiteral("a@b.cn"));
        rig.model.submit();
        const auto challenge = *rig.model.verifying();
        rig.model.editCode(QStringLiteral("123"));
        // The second request goes out at 590 s and is held. Its answer is released at 600 s, the
        // exact expiry of the first code.
        rig.clock.advance(590s);
        rig.account.holdReplies = true;
        rig.account.codeReplies.push_back(MacCodeRequestResult::retryAfter(30));
        rig.model.requestCode(challenge);
        rig.clock.advance(10s);
        // The focus is cleared before the answer arrives, so the test can see the answer hand it
        // back to the code field.
        rig.model.setFocus(std::nullopt);
        rig.account.releaseReplies();
        QTRY_COMPARE(rig.account.repliesDelivered, 1);
        const auto delivery = rig.model.deliveries().value(challenge);
        // No expiry is recorded for the delivery, and the retry time counts 30 s from now, that is
        // 630 s.
        QVERIFY(!delivery.expiresAt);
        QCOMPARE(delivery.retryAt, rig.clock.now() + 30s);
        QVERIFY(rig.model.code().isEmpty());
        QCOMPARE(rig.model.focus(), std::optional(Field::code));
        QVERIFY(!rig.model.form().expired);
    }

    // Reset mode: expiry leaves the focus in the code field, and a rejected code is not shown at
    // the field (the notices show the controller's error), though the focus returns to it.
    void resetModeExpiryKeepsTheFocus()
    {
        Rig rig;
        rig.model.select(Mode::reset);
        rig.model.setInput(QStringLiteral("a@b.cn"));
        rig.model.submit();
        QCOMPARE(rig.model.focus(), std::optional(Field::code));
        // Ticking is on, so the tick observes the expiry at 600 s; in reset mode it leaves the
        // focus in the code field.
        rig.model.startTicking();
        rig.clock.advance(600s);
        QVERIFY(rig.model.form().expired);
        QCOMPARE(rig.model.focus(), std::optional(Field::code));
        rig.model.stopTicking();
    }
    void resetModeRejectedCodeShowsNoInlineRejection()
    {
        Rig rig;
        rig.account.rejectCodes = true;
        rig.model.select(Mode::reset);
        rig.model.setInput(QStringLiteral("a@b.cn"));
        rig.model.submit();
        rig.model.editCode(QStringLiteral("111111"));
        rig.model.setPassword(QStringLiteral("password1"));
        rig.model.setConfirmation(QStringLiteral("password1"));
        // The focus is moved away to the confirmation first, so the test can see the rejection
        // bring it back to the code field.
        rig.model.setFocus(Field::confirmation);
        rig.model.submit();
        QCOMPARE(rig.account.signIns.size(), 1);
        QVERIFY(rig.account.signIns.first().reset);
        // The rejection is recorded on the account, but reset mode does not show it inline at the
        // code field.
        QVERIFY(rig.account.invalidSignInCode());
        QVERIFY(!rig.model.showsInlineCodeRejection());
        QCOMPARE(rig.model.focus(), std::optional(Field::code));
    }

    // select(): the password field takes the focus only when an address is typed.
    void selectMovesTheFocus_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("input");
        QTest::addColumn<Field>("focus");
        QTest::newRow("password, address typed") << Mode::password << "a@b.cn" << Field::password;
        // Password mode moves the focus to the address when none is typed; reset and code modes
        // put it on the address either way.
        QTest::newRow("password, no address") << Mode::password << "" << Field::address;
        QTest::newRow("reset, address typed") << Mode::reset << "a@b.cn" << Field::address;
        QTest::newRow("code, address typed") << Mode::code << "a@b.cn" << Field::address;
    }
    void selectMovesTheFocus()
    {
        QFETCH(Mode, mode);
        QFETCH(QString, input);
        QFETCH(Field, focus);
        Rig rig;
        rig.model.setInput(input);
        // The focus starts on the code field so that any move made by select can be seen.
        rig.model.setFocus(Field::code);
        rig.model.select(mode);
        QCOMPARE(rig.model.focus(), std::optional(focus));
    }

    // A reset is a screen built anew: entry stage of code mode, nothing typed, no timing; a reply
    // to a request made before it changes nothing.
    void resetStartsAfresh()
    {
        Rig rig;
        rig.model.selectContact(MacContact::phone);
        rig.model.setInput(QStringLiteral("13800138000"));
        rig.model.submit();
        rig.model.editCode(QStringLiteral("123456"));
        rig.model.select(Mode::password);
        rig.model.setPassword(QStringLiteral("secret-password"));
        // The reveal toggle is turned on so that the reset is seen to turn it off.
        rig.model.toggleRevealsPassword();
        rig.account.holdReplies = true;
        // With replies held, this password sign-in stays unanswered.
        rig.model.submit(); // a password sign-in still running
        rig.model.select(Mode::code);
        rig.model.changeContact();
        // 60 s have passed since the phone code request, so the wait is over and this request is
        // actually sent and then held.
        rig.clock.advance(60s);
        rig.model.requestCode(rig.model.challenge()); // a code request still running

        // The reset clears the mode, the contact, all typed text, the reveal toggle, verification,
        // deliveries, focus and the input error.
        rig.model.reset();
        QCOMPARE(rig.model.mode(), Mode::code);
        QVERIFY(rig.model.contact() == MacContact::email);
        QVERIFY(rig.model.input().isEmpty());
        QVERIFY(rig.model.code().isEmpty());
        QVERIFY(rig.model.password().isEmpty());
        QVERIFY(rig.model.confirmation().isEmpty());
        QVERIFY(!rig.model.revealsPassword());
        QVERIFY(!rig.model.verifying());
        QVERIFY(rig.model.deliveries().isEmpty());
        QVERIFY(!rig.model.focus());
        QVERIFY(!rig.model.inputError());

        // Both held answers arrive only after the reset, with the sign-in turned down, and the
        // model's fresh state is left untouched.
        rig.account.rejectCodes = true;
        rig.account.releaseReplies();
        QTRY_COMPARE(rig.account.repliesDelivered, 2);
        QVERIFY(!rig.model.verifying());
        QVERIFY(rig.model.deliveries().isEmpty());
        QVERIFY(!rig.model.focus());
    }

    void tickRunsOnlyWhenStarted()
    {
        Rig rig;
        QCOMPARE(rig.clock.sleepers(), 0);
        rig.model.startTicking();
        // Starting twice still registers only one sleeper on the clock.
        rig.model.startTicking();
        QCOMPARE(rig.clock.sleepers(), 1);
        rig.model.stopTicking();
        QCOMPARE(rig.clock.sleepers(), 0);
    }

    void rejectedCodeTakesFocusBack()
    {
        Rig rig;
        rig.account.rejectCodes = true;
        rig.model.setInput(QStringLiteral("a@b.cn"));
        rig.model.submit();
        rig.model.editCode(QStringLiteral("111111"));
        // The focus is cleared before submitting, so it is the rejection that brings it back to
        // the code field, with the rejected code kept as typed.
        rig.model.setFocus(std::nullopt);
        rig.model.submit();
        QVERIFY(rig.model.showsInlineCodeRejection());
        QCOMPARE(rig.model.focus(), std::optional(Field::code));
        QCOMPARE(rig.model.code(), QStringLiteral("111111"));
        // Only characters the filter drops: nothing changes.
        rig.model.editCode(QStringLiteral("111111x"));
        QVERIFY(rig.model.showsInlineCodeRejection());
        // Removing a digit is a real change, so the inline rejection goes away.
        rig.model.editCode(QStringLiteral("11111"));
        QVERIFY(!rig.model.showsInlineCodeRejection());
    }

    void codeFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("code");
        // In these rows only 0–9 are kept, up to six of them: spaces, letters, line breaks,
        // full-width digits and Arabic-Indic digits are all dropped, so ١٢٣4 becomes 4.
        QTest::newRow("pasted message") << "123 456 参考 789"
                                        << "123456";
        QTest::newRow("full-width digits and letters") << "１２３abc"
                                                       << "";
        QTest::newRow("seventh digit") << "1234567"
                                       << "123456";
        QTest::newRow("other-script digits") << "١٢٣4"
                                             << "4";
        QTest::newRow("line breaks") << "12\n34\r\n56"
                                     << "123456";
    }

    void codeFilter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, code);
        QCOMPARE(signin::filteredCode(typed), code);
    }

    void phoneTextRule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("region");
        QTest::addColumn<bool>("regionSelected");
        // +86 followed by eleven digits is stripped to the national number with the region shown
        // as +86. +86 alone, or +86 with ten digits, is kept as typed, and the region shows its
        // placeholder but still counts as selected. Another country code keeps the text and is not
        // selected, while empty text defaults to +86.
        QTest::newRow("mainland with +86") << "+86 138-0013-8000"
                                           << "13800138000"
                                           << "+86" << true;
        QTest::newRow("mainland") << "13800138000"
                                  << "13800138000"
                                  << "+86" << true;
        QTest::newRow("+86 alone") << "+86"
                                   << "+86"
                                   << "区号" << true;
        QTest::newRow("+86 and ten digits") << "+86 1380013800"
                                            << "+86 1380013800"
                                            << "区号" << true;
        QTest::newRow("other country") << "+1 415 555 0100"
                                       << "+1 415 555 0100"
                                       << "区号" << false;
        QTest::newRow("empty") << ""
                               << ""
                               << "+86" << true;
    }

    void phoneTextRule()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, region);
        QFETCH(bool, regionSelected);
        Rig rig;
        rig.model.selectContact(MacContact::phone);
        rig.model.editPhoneInput(typed);
        QCOMPARE(rig.model.input(), stored);
        QCOMPARE(signin::regionCode(rig.model.phoneInput()), region);
        QCOMPARE(signin::regionSelected(rig.model.phoneInput()), regionSelected);
    }

    void masking_data()
    {
        QTest::addColumn<MacContact>("contact");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("line");
        // A mainland number keeps its first three and last four digits around the mask. Reset mode
        // uses a shorter sent-to wording.
        QTest::newRow("mainland sent") << MacContact::phone << "+8613800138000" << true << Mode::code
                                       << "验证码已发送至 +86 138 **** 8000";
        QTest::newRow("mainland, reset")
            << MacContact::phone << "+8613800138000" << true << Mode::reset << "已发送至 +86 138 **** 8000";
        // Ten digits after +86 are no mainland number, so only the last four digits remain and the
        // +86 prefix is not shown.
        QTest::newRow("+86 and ten digits")
            << MacContact::phone << "+861380013800" << true << Mode::code << "验证码已发送至 **** 3800";
        QTest::newRow("other country")
            << MacContact::phone << "+14155550100" << false << Mode::code << "手机号 **** 0100";
        // A number shorter than four characters shows its whole text after the mask.
        QTest::newRow("short number")
            << MacContact::phone << "+12" << false << Mode::code << "手机号 **** +12";
        // An e-mail address is never masked; when no code was sent, the line just names the e-mail
        // contact.
        QTest::newRow("e-mail not sent")
            << MacContact::email << "a@b.cn" << false << Mode::reset << "邮箱 a@b.cn";
        QTest::newRow("e-mail sent") << MacContact::email << "a@b.cn" << true << Mode::code
                                     << "验证码已发送至 a@b.cn";
    }

    void masking()
    {
        QFETCH(MacContact, contact);
        QFETCH(QString, address);
        QFETCH(bool, sent);
        QFETCH(Mode, mode);
        QFETCH(QString, line);
        const SignInModel::Challenge challenge{contact, address, QStringLiteral("login")};
        QCOMPARE(signin::sentToLine(challenge, sent, mode), line);
    }

    void statusRow_data()
    {
        using Row = signin::StatusRow;
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("leftText");
        QTest::addColumn<int>("right");
        QTest::addColumn<QString>("rightText");
        // clang-format off
        QTest::newRow("sent, countdown") << Mode::code << false << true << 42 << int(Row::Left::plain) << "10 分钟内有效" << int(Row::Right::countdown) << "42 秒后可重发";
        QTest::newRow("sent, resend") << Mode::code << false << true << 0 << int(Row::Left::plain) << "10 分钟内有效" << int(Row::Right::resendLink) << "重新发送";
        QTest::newRow("not sent, code") << Mode::code << false << false << 0 << int(Row::Left::plain) << "未收到验证码？" << int(Row::Right::resendLink) << "重新发送";
        QTest::newRow("not sent, reset") << Mode::reset << false << false << 0 << int(Row::Left::none) << "" << int(Row::Right::resendLink) << "重新发送验证码";
        // An expired code in code mode shows the warning and nothing on the right unless a wait is
        // still running. In reset mode it shows the muted expiry text with the resend link.
        QTest::newRow("expired, code") << Mode::code << true << true << 0 << int(Row::Left::expiredWarning) << "验证码已过期，请重新获取。" << int(Row::Right::none) << "";
        QTest::newRow("expired, code, countdown") << Mode::code << true << true << 7 << int(Row::Left::expiredWarning) << "验证码已过期，请重新获取。" << int(Row::Right::countdown) << "7 秒后可重发";
        QTest::newRow("expired, reset") << Mode::reset << true << true << 0 << int(Row::Left::expiredMuted) << "验证码已过期" << int(Row::Right::resendLink) << "重新发送验证码";
        // clang-format on
    }

    void statusRow()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, expired);
        QFETCH(bool, sent);
        QFETCH(int, seconds);
        QFETCH(int, left);
        QFETCH(QString, leftText);
        QFETCH(int, right);
        QFETCH(QString, rightText);
        const auto row = signin::statusRow(mode, expired, sent, seconds);
        // The enums are compared as ints because the table columns hold ints.
        QCOMPARE(int(row.left), left);
        QCOMPARE(row.leftText, leftText);
        QCOMPARE(int(row.right), right);
        QCOMPARE(row.rightText, rightText);
    }

    void texts()
    {
        using signin::entryHint;
        QCOMPARE(entryHint(Mode::code, MacContact::phone, false),
                 QStringLiteral("未注册的手机号验证成功后，将自动创建账号。"));
        QCOMPARE(entryHint(Mode::password, MacContact::email, false),
                 QStringLiteral("使用邮箱和密码登录你的账号。"));
        QCOMPARE(entryHint(Mode::reset, MacContact::email, false),
                 QStringLiteral("验证邮箱后，即可设置新密码。"));
        // The third argument switches the reset hint for a phone contact to its other wording.
        QCOMPARE(entryHint(Mode::reset, MacContact::phone, true),
                 QStringLiteral("请使用原账号绑定的手机号。"));
        QCOMPARE(signin::otherModeTitle(Mode::password, MacContact::phone),
                 QStringLiteral("使用短信验证码登录"));
        QCOMPARE(signin::otherModeTitle(Mode::reset, MacContact::phone), QStringLiteral("使用密码登录"));
        const SignInModel::Challenge phone{MacContact::phone, QStringLiteral("+8613800138000"),
                                           QStringLiteral("login")};
        QCOMPARE(signin::formTitle(Mode::code, phone), QStringLiteral("输入短信验证码"));
        QCOMPARE(signin::formTitle(Mode::reset, phone), QStringLiteral("输入验证码"));
        // With no challenge, the form title is the sign-in/sign-up heading.
        QCOMPARE(signin::formTitle(Mode::code, std::nullopt), QStringLiteral("登录 / 注册"));
        QCOMPARE(signin::codeFieldAccessibleName(MacContact::email), QStringLiteral("输入 6 位邮箱验证码"));
    }
};

// QTEST_GUILESS_MAIN gives a core application with an event loop, which the QTRY checks need, and
// creates no widgets.
QTEST_GUILESS_MAIN(SignInModelTest)
#include "tst_signin_model.moc"
