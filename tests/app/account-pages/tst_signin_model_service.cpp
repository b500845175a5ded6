// The sign-in model over the real account controller and the account-service stand-in.
#include "../account/AccountServiceStandIn.h"
#include "../account/FakeAccountHost.h"
#include "../account/InMemorySecretStore.h"
#include "support/FakeClock.h"

#include "app/account-pages/core/SignInModel.h"
#include "app/account/core/MacAccountController.h"
#include "app/shell/live/LiveSignInAccount.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace veltrano;
using namespace std::chrono_literals;
using Field = SignInModel::Field;

namespace {

// Walks the service's issued codes from newest to oldest and returns the "code" of the first entry
// whose "value" equals the address, so when two codes went to the same address the later one wins;
// with no match it returns an empty string, which would then fail the six-character check below.
QString latestCode(test::AccountServiceStandIn &service, const QString &value)
{
    const QJsonArray codes = service.codes();
    for (qsizetype i = codes.size() - 1; i >= 0; --i) {
        const QJsonObject code = codes.at(i).toObject();
        if (code.value(QStringLiteral("value")).toString() == value)
            return code.value(QStringLiteral("code")).toString();
    }
    return {};
}

} // namespace

class SignInModelServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The service is started once for the whole class; if it fails to start, this slot fails and
    // QtTest skips the remaining slots.
    void initTestCase() { QVERIFY(m_service.start()); }

    // Code requested, a rate-limited resend, a rejected code, then the right one: signed in.
    void codeSignInAgainstTheService()
    {
        // Returns the shared service to its reset state, so this test reads only codes it
        // requested itself.
        m_service.reset();
        test::FakeClock clock;
        test::InMemorySecretStore store;
        test::FakeAccountHost host;
        MacAccountController controller(host, store, clock, QUrl(m_service.origin()),
                                        QStringLiteral("com.veltrano.macos.account.signin.test"),
                                        [] { return std::optional<QString>(QStringLiteral("Test Mac")); });
        LiveSignInAccount account(controller);
        SignInModel model(account, clock);

        const QString email = QStringLiteral("walk@example.com");
        // The padded, mixed-case input must come back as the trimmed, lower-case address checked
        // below, so the model normalises the address before it reaches the controller.
        model.setInput(QStringLiteral(" Walk@Example.com "));
        model.submit();
        QTRY_VERIFY(model.isCodeStage());
        QVERIFY(!controller.isWorking());
        QCOMPARE(model.verifying()->address, email);
        QCOMPARE(model.focus(), std::optional(Field::code));
        const QString code = latestCode(m_service, email);
        QCOMPARE(code.size(), 6);

        // The service's own cooldown (30 s of real time) answers the resend with a wait.
        clock.advance(60s);
        model.requestCode(*model.verifying());
        QTRY_VERIFY(model.form().seconds > 0);
        QVERIFY(!controller.isWorking());
        QVERIFY(model.form().sent); // the first code is still valid
        QVERIFY(controller.error().has_value());

        QString wrong = code;
        // Replaces the first digit with the next one modulo 10, so the wrong code always differs
        // in exactly one place: a code "905213" becomes "005213".
        wrong[0] = QChar(u'0' + (code.at(0).digitValue() + 1) % 10);
        model.editCode(wrong);
        // Focus is cleared first so that the check below proves the rejection itself puts the
        // focus back on the code field.
        model.setFocus(std::nullopt);
        model.submit();
        QTRY_VERIFY(model.showsInlineCodeRejection());
        QTRY_COMPARE(model.focus(), std::optional(Field::code));
        QVERIFY(!controller.account());

        model.editCode(code);
        QVERIFY(!controller.invalidSignInCode()); // a real change cleared the rejection
        model.submit();
        // Signing in runs asynchronously against the service, so this waits for the account
        // instead of reading it at once.
        QTRY_VERIFY(controller.account().has_value());
        QCOMPARE(controller.account()->email, std::optional(email));
        QTRY_VERIFY(!controller.isWorking());
    }

private:
    test::AccountServiceStandIn m_service;
};

QTEST_GUILESS_MAIN(SignInModelServiceTest)
#include "tst_signin_model_service.moc"
