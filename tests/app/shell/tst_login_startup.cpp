/*
 * Checks LoginStartup, which wraps a login item and exposes its status, an enabled switch, an
 * approval flag and the last error, announcing changes through its changed signal. A fake login
 * item supplies the current status, counts register and unregister calls, can be made to fail, and
 * sets the status to report after a register or after a failure. The table-driven case covers
 * switching on and off from each starting status, with and without failure. The other cases cover
 * how long an error lasts, that one switch makes one announcement, that a refresh with no change
 * stays quiet, and opening the system settings.
 */
#include "app/shell/core/LoginStartup.h"
#include "support/FakeLoginItem.h"

#include <QSignalSpy>
#include <QTest>

using namespace veltrano;
using Status = LoginItem::Status;

// Needed so that Status can serve as a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(veltrano::LoginItem::Status)

namespace {

// Error shown when registering fails; the next constant is shown when unregistering fails.
const QString kRejected = QStringLiteral("无法更改登录启动设置。\n系统拒绝了登录项。");
const QString kNotRemoved = QStringLiteral("无法更改登录启动设置。\n系统无法移除登录项。");

} // namespace

class LoginStartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheStatusWhenCreated()
    {
        test::FakeLoginItem item;
        item.current = Status::requiresApproval;
        LoginStartup startup(item);
        QCOMPARE(startup.status(), Status::requiresApproval);
        // Awaiting approval still counts as switched on.
        QVERIFY(startup.isEnabled());
        QVERIFY(startup.requiresApproval());
        // No error exists before any switch.
        QVERIFY(!startup.error());
    }

    void setEnabled_data()
    {
        QTest::addColumn<Status>("before");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("fails");
        // What the item reports after the change (or after a failed one).
        QTest::addColumn<Status>("after");
        QTest::addColumn<int>("registrations");
        QTest::addColumn<int>("unregistrations");
        QTest::addColumn<bool>("isEnabled");
        QTest::addColumn<QString>("error");

        // Columns in order: starting status, requested switch, failure, status afterwards,
        // register calls, unregister calls, resulting switch, error text.
        QTest::newRow("on") << Status::notRegistered << true << false << Status::enabled << 1 << 0 << true
                            << QString();
        QTest::newRow("on, approval still needed") << Status::notRegistered << true << false
                                                   << Status::requiresApproval << 1 << 0 << true << QString();
        // Switching on when the item is already enabled, or already awaiting approval, calls
        // nothing on the item.
        QTest::newRow("on while enabled does nothing")
            << Status::enabled << true << false << Status::enabled << 0 << 0 << true << QString();
        QTest::newRow("on while awaiting approval does nothing")
            << Status::requiresApproval << true << false << Status::requiresApproval << 0 << 0 << true
            << QString();
        QTest::newRow("off while awaiting approval unregisters")
            << Status::requiresApproval << false << false << Status::notRegistered << 0 << 1 << false
            << QString();
        QTest::newRow("off") << Status::enabled << false << false << Status::notRegistered << 0 << 1 << false
                             << QString();
        QTest::newRow("off while off does nothing") << Status::notRegistered << false << false
                                                    << Status::notRegistered << 0 << 0 << false << QString();
        // A missing item is still asked to register.
        QTest::newRow("on from not found tries")
            << Status::notFound << true << true << Status::notFound << 1 << 0 << false << kRejected;
        QTest::newRow("on rejected") << Status::notRegistered << true << true << Status::notRegistered << 1
                                     << 0 << false << kRejected;
        // The switch follows the status read after the failure.
        QTest::newRow("on rejected, yet awaiting approval")
            << Status::notRegistered << true << true << Status::requiresApproval << 1 << 0 << true
            << kRejected;
        // A failed unregister leaves the item enabled, so the switch stays on and kNotRemoved is
        // shown.
        QTest::newRow("off rejected")
            << Status::enabled << false << true << Status::enabled << 0 << 1 << true << kNotRemoved;
    }

    void setEnabled()
    {
        QFETCH(Status, before);
        QFETCH(bool, enabled);
        QFETCH(bool, fails);
        QFETCH(Status, after);
        QFETCH(int, registrations);
        QFETCH(int, unregistrations);
        QFETCH(bool, isEnabled);
        QFETCH(QString, error);

        test::FakeLoginItem item;
        item.current = before;
        // One value serves both the success path and the failure path; the row's fails flag
        // decides which applies, and only the flag for the call actually made matters.
        item.statusAfterRegister = after;
        item.registerFails = fails;
        item.unregisterFails = fails;
        item.statusAfterFailure = after;
        LoginStartup startup(item);
        QSignalSpy changes(&startup, &LoginStartup::changed);

        startup.setEnabled(enabled);

        QCOMPARE(item.registrations, registrations);
        QCOMPARE(item.unregistrations, unregistrations);
        QCOMPARE(startup.status(), after);
        QCOMPARE(startup.isEnabled(), isEnabled);
        QCOMPARE(startup.requiresApproval(), after == Status::requiresApproval);
        QCOMPARE(startup.error().value_or(QString()), error);
        // Exactly one announcement is expected when the status changed or an error was set. For
        // example, the row "on while enabled does nothing" keeps the same status with no error, so
        // the count is 0.
        const bool changed = after != before || !error.isEmpty();
        QCOMPARE(changes.count(), changed ? 1 : 0);
    }

    void errorStaysUntilTheNextSwitch()
    {
        test::FakeLoginItem item;
        item.registerFails = true;
        LoginStartup startup(item);
        startup.setEnabled(true);
        QCOMPARE(startup.error(), kRejected);

        // The user allows it elsewhere: refresh follows the status and keeps the error.
        item.current = Status::enabled;
        QSignalSpy changes(&startup, &LoginStartup::changed);
        // Reads the status again without touching the registration.
        startup.refresh();
        QCOMPARE(changes.count(), 1);
        QVERIFY(startup.isEnabled());
        QCOMPARE(startup.error(), kRejected);

        // Even a switch that changes nothing clears it, in one announcement.
        startup.setEnabled(true);
        QCOMPARE(changes.count(), 2);
        QVERIFY(!startup.error());
        // The switch made no new register call, since the item was already enabled; the one count
        // is from the earlier failed attempt.
        QCOMPARE(item.registrations, 1);
    }

    void oneAnnouncementPerSwitch()
    {
        test::FakeLoginItem item;
        item.registerFails = true;
        LoginStartup startup(item);
        startup.setEnabled(true);

        // Clearing the error, a status read before and another after the change: one announcement.
        item.registerFails = false;
        int seen = 0;
        // The handler inspects the state at the moment of announcement, so both the error clearing
        // and the new status must already be in place.
        connect(&startup, &LoginStartup::changed, this, [&] {
            ++seen;
            // Observers never see the switch half done.
            QVERIFY(!startup.error());
            QCOMPARE(startup.status(), Status::enabled);
        });
        // This switch clears the old error and registers successfully, yet it must announce only
        // once.
        startup.setEnabled(true);
        QCOMPARE(seen, 1);
    }

    void refreshWithoutChangeIsQuiet()
    {
        test::FakeLoginItem item;
        LoginStartup startup(item);
        QSignalSpy changes(&startup, &LoginStartup::changed);
        // The status is unchanged, so no announcement.
        startup.refresh();
        QCOMPARE(changes.count(), 0);
        item.current = Status::requiresApproval;
        startup.refresh();
        QCOMPARE(changes.count(), 1);
        QVERIFY(startup.requiresApproval());
    }

    void openSettingsAsksTheItem()
    {
        test::FakeLoginItem item;
        LoginStartup startup(item);
        // Forwards to the item exactly once.
        startup.openSettings();
        QCOMPARE(item.settingsOpened, 1);
    }
};

QTEST_GUILESS_MAIN(LoginStartupTest)
#include "tst_login_startup.moc"
