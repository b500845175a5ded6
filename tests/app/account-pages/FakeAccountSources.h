/*
 * Test doubles for the account pages' two sources. FakeAccountPageSource returns whatever Snapshot
 * the test stored and logs each operation as one text line in `calls`. Every operation then goes
 * through answer(), which returns `result` at once, or, while holdReplies is set, suspends until
 * reply() emits replied. FakeDevicesHostSource returns its Snapshot and log flag from fields and
 * only logs its three actions. In both, set() replaces the snapshot and then emits changed(), so a
 * view that listens re-reads snapshot().
 */
#pragma once

#include "app/account-pages/core/AccountPageSource.h"
#include "app/account-pages/core/DevicesHostSource.h"

#include <QCoro/QCoroSignal>
#include <QStringList>

namespace veltrano::test {

// The account controller as the pages see it: state set by the test, every call recorded. While
// `holdReplies` is set, operations wait until reply() answers them.
class FakeAccountPageSource final : public AccountPageSource {
    Q_OBJECT
public:
    // snapshot() returns this as it is. Writing it directly emits nothing, unlike set(), so tests
    // fill it before building a page or editor.
    Snapshot state;
    QStringList calls;
    // Read each time answer() starts, so it only affects operations begun after it is set.
    bool holdReplies = false;
    // The immediate answer of the bool operations while replies are not held; the void operations
    // ignore it.
    bool result = true;

    void set(Snapshot snapshot)
    {
        state = std::move(snapshot);
        Q_EMIT changed();
    }
    // Answers every held operation with `value`.
    void reply(bool value) { Q_EMIT replied(value); }

    Snapshot snapshot() const override { return state; }

    QCoro::Task<bool> requestCode(MacContact contact, QString value, QString purpose) override
    {
        calls.append(QStringLiteral("requestCode %1 [%2] %3").arg(toString(contact), value, purpose));
        co_return co_await answer();
    }
    QCoro::Task<bool> saveContact(MacContact contact, QString value, QString code) override
    {
        calls.append(QStringLiteral("saveContact %1 [%2] [%3]").arg(toString(contact), value, code));
        co_return co_await answer();
    }
    QCoro::Task<bool> savePassword(QString password, std::optional<QString> currentPassword) override
    {
        // A missing current password is logged as "none" and a present one in brackets, so an
        // empty current password ("[]") and a single space ("[ ]") both differ from none.
        calls.append(QStringLiteral("savePassword [%1] %2")
                         .arg(password, currentPassword ? QStringLiteral("[%1]").arg(*currentPassword)
                                                        : QStringLiteral("none")));
        co_return co_await answer();
    }
    QCoro::Task<void> removeContact(MacContact contact) override
    {
        calls.append(QStringLiteral("removeContact ") + toString(contact));
        // The bool that answer() yields is dropped here: the void operations only wait while
        // replies are held.
        co_await answer();
    }
    QCoro::Task<void> signOut() override
    {
        calls.append(QStringLiteral("signOut"));
        co_await answer();
    }
    QCoro::Task<void> retryRegistration() override
    {
        calls.append(QStringLiteral("retryRegistration"));
        co_await answer();
    }
    QCoro::Task<void> revokeDevice(MacAccountDevices::Device device, MacAccountDevices::Role role) override
    {
        calls.append(QStringLiteral("revokeDevice %1:%2").arg(toString(role), device.id));
        co_await answer();
    }
    QCoro::Task<void> disconnectPhone(MacAccountDevices::Controller phone) override
    {
        calls.append(QStringLiteral("disconnectPhone ") + phone.id);
        co_await answer();
    }

Q_SIGNALS:
    // One emission resumes every operation then suspended in answer(), and all of them get the
    // same value.
    void replied(bool value);

private:
    QCoro::Task<bool> answer()
    {
        if (!holdReplies)
            co_return result;
        // Waits for the next emission of replied from this point on; the fake keeps no queue of
        // earlier answers.
        const bool value = co_await qCoro(this, &FakeAccountPageSource::replied);
        co_return value;
    }
};

// The devices host as the pages see it: the snapshot and hasLog() come from fields the test sets,
// and pause, resume and openLog are only recorded.
class FakeDevicesHostSource final : public DevicesHostSource {
    Q_OBJECT
public:
    Snapshot state;
    // hasLog() answers this; it is true unless the test clears it.
    bool logExists = true;
    QStringList calls;

    void set(Snapshot snapshot)
    {
        state = std::move(snapshot);
        Q_EMIT changed();
    }

    Snapshot snapshot() const override { return state; }
    bool hasLog() const override { return logExists; }
    void pauseConnection() override { calls.append(QStringLiteral("pause")); }
    void resumeConnection() override { calls.append(QStringLiteral("resume")); }
    void openLog() override { calls.append(QStringLiteral("openLog")); }
};

} // namespace veltrano::test
