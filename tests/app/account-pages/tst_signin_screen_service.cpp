// The sign-in screen's real widgets over the real account controller and the account-service
// stand-in: a code requested and typed as a person would, the account signed in and this Mac
// claimed as its host device.
#include "../account/AccountServiceStandIn.h"
#include "../account/FakeAccountHost.h"
#include "../account/InMemorySecretStore.h"
#include "support/FakeClock.h"

#include "app/account-pages/views/MacSignInView.h"
#include "app/account-pages/views/SignInForm.h"
#include "app/account/core/MacAccountController.h"
#include "app/shell/live/LiveSignInAccount.h"
#include "platform/TaskHandle.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace veltrano;

namespace {

// Scans the issued codes from newest to oldest, so the code from the latest request for that value
// wins: two requests for one address give the second code. Returns an empty string when no entry
// has that value.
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

// Collects the "path" field of each recorded request, so a test can check that an endpoint was hit
// regardless of order or body.
QStringList requestPaths(test::AccountServiceStandIn &service)
{
    QStringList paths;
    for (const QJsonValue &request : service.requests())
        paths.append(request.toObject().value(QStringLiteral("path")).toString());
    return paths;
}

} // namespace

class SignInScreenServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }

    void codeSignInThroughTheScreen()
    {
        // Clears requests and codes left by earlier tests, so latestCode and requestPaths see only
        // this test's traffic.
        m_service.reset();
        test::FakeClock clock;
        test::InMemorySecretStore store;
        test::FakeAccountHost host;
        MacAccountController controller(host, store, clock, QUrl(m_service.origin()),
                                        QStringLiteral("com.veltrano.macos.account.screen.test"),
                                        [] { return std::optional<QString>(QStringLiteral("Test Mac")); });
        LiveSignInAccount account(controller);
        MacSignInView view(account, clock);
        view.resize(900, 640);
        view.show();
        view.activateWindow();
        // Mouse and key clicks need an active window; without waiting, the typed text may never
        // reach the field.
        QVERIFY(QTest::qWaitForWindowActive(&view));

        auto *email = view.findChild<QLineEdit *>(QStringLiteral("emailInput"));
        auto *primary = view.findChild<QAbstractButton *>(QStringLiteral("primaryButton"));
        QVERIFY(email && primary);
        QTest::mouseClick(email, Qt::LeftButton);
        // Mixed case is typed on purpose: the code is looked up under the lowercase address and
        // the account's e-mail is expected lowercase, so the address must be lowercased before it
        // reaches the service.
        QTest::keyClicks(email, QStringLiteral("Screen@Example.com"));
        QTest::mouseClick(primary, Qt::LeftButton);

        auto *codeInput = view.findChild<QLineEdit *>(QStringLiteral("codeInput"));
        QVERIFY(codeInput);
        // The code request is asynchronous, so QTRY_ keeps the event loop running; the code field
        // showing with focus means the screen reached the code stage.
        QTRY_VERIFY(codeInput->isVisible() && codeInput->hasFocus());
        const QString code = latestCode(m_service, QStringLiteral("screen@example.com"));
        // An empty result, meaning no code for that address, fails here rather than when typing.
        QCOMPARE(code.size(), 6);
        QTest::keyClicks(codeInput, code);
        // Submission is only offered once the typed code is complete; Return then submits from the
        // field.
        QTRY_VERIFY(primary->isEnabled());
        QTest::keyClick(codeInput, Qt::Key_Return);

        // Sign-in ends asynchronously. Waiting first for the account and then for isWorking to
        // drop ensures the device-claim step has finished before the host calls are checked.
        QTRY_VERIFY(controller.account().has_value());
        QCOMPARE(controller.account()->email, std::optional(QStringLiteral("screen@example.com")));
        QTRY_VERIFY(!controller.isWorking());
        QVERIFY(!controller.claimPending());
        // This Mac was claimed as the account's host device and handed to the host side.
        const QString activation = QStringLiteral("activate:") + controller.account()->id;
        // On failure the message lists the host calls that did happen.
        QVERIFY2(host.calls.contains(activation), qPrintable(host.calls.join(QLatin1Char(' '))));
        QVERIFY(!view.findChild<QWidget *>(QStringLiteral("accountNotice"))->isVisibleTo(&view));
        const QStringList paths = requestPaths(m_service);
        QVERIFY2(paths.contains(QStringLiteral("/veltrano/v1/account/device/claim")),
                 qPrintable(paths.join(QLatin1Char(' '))));
    }

    // A keychain whose unlock prompt nobody answers: the controller comes up at once and shows
    // itself working, the screen renders and handles events, and the controller's end ends the
    // load and the restore waiting on it without a word.
    void keychainThatNeverAnswersBlocksNothing()
    {
        test::FakeClock clock;
        test::InMemorySecretStore store;
        // Holding loads keeps each store load from completing, like an unanswered keychain prompt;
        // heldLoads counts the loads still waiting.
        store.holdLoads(true);
        test::FakeAccountHost host;
        auto controller = std::make_unique<MacAccountController>(
            host, store, clock, QUrl(m_service.origin()),
            QStringLiteral("com.veltrano.macos.account.held.test"),
            [] { return std::optional<QString>(QStringLiteral("Test Mac")); });
        // Constructing the controller starts one load at once; while it is held, the controller
        // stays working and has no account.
        QCOMPARE(store.heldLoads(), 1);
        QVERIFY(controller->isWorking());
        QCOMPARE(controller->account(), std::nullopt);
        TaskHandle restore;
        // restore runs on the TaskHandle's thread with the stop token unused, and stays running
        // because it waits on the held load.
        restore.start([&controller](std::stop_token) { return controller->restore(); });
        QVERIFY(restore.isRunning());

        // Heap-allocated so teardown can go in a chosen order: view, then account wrapper, then
        // controller.
        auto account = std::make_unique<LiveSignInAccount>(*controller);
        auto view = std::make_unique<MacSignInView>(*account, clock);
        view->resize(900, 640);
        view->show();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        // A non-null grab shows the view paints while the load is held.
        QVERIFY(!view->grab().isNull());
        auto *email = view->findChild<QLineEdit *>(QStringLiteral("emailInput"));
        QVERIFY(email);
        QTRY_VERIFY(!email->isEnabled()); // nothing to sign in to before the keychain has answered
        view->resize(700, 560);
        // A finished resize and a zero-delay timer that fires show that the event loop on the UI
        // thread is not blocked.
        QTRY_COMPARE(view->size(), QSize(700, 560));
        bool turned = false;
        QTimer::singleShot(0, view.get(), [&turned] { turned = true; });
        QTRY_VERIFY(turned);

        view.reset();
        account.reset();
        // The spy is attached only after the view is gone, so it counts just the changed signals
        // emitted while the controller is destroyed.
        QSignalSpy changes(controller.get(), &MacAccountController::changed);
        // Destroying the controller must release the held load and let restore return, with no
        // changed signal and no host calls.
        controller.reset();
        QCOMPARE(store.heldLoads(), 0);
        QVERIFY(!restore.isRunning());
        QCOMPARE(changes.count(), 0);
        QCOMPARE(host.calls, QStringList());
    }

private:
    // Started once in initTestCase and stopped by its destructor.
    test::AccountServiceStandIn m_service;
};

QTEST_MAIN(SignInScreenServiceTest)
#include "tst_signin_screen_service.moc"
