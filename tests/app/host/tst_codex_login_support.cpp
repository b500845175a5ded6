/*
 * Tests the login-support part in four areas. The first is launching an agent through run and
 * receiving exactly one RunEnd, which carries either an exit status or a launch problem. The
 * second is refusing a second run while one is live, giving the child /dev/null for all three
 * standard streams, and calling nothing once the part has been destroyed. The third is retrying a
 * failed session lookup against a fake loginctl on a fake clock. The fourth is running
 * whenRestartEnds callbacks only after a restart's own completion handler. Each agent is a small
 * shell script written into the shared temporary directory by script().
 */
#include "app/host/CodexLoginSupport.h"

#include "platform/Errors.h"
#include "shared/AppError.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;
using RunEnd = CodexLoginSupport::RunEnd;

namespace {

// A restart body that ends normally once the clock has slept for the given duration. The stop
// token lets the part cancel the sleep.
QCoro::Task<void> waitFor(Clock &clock, Duration duration, std::stop_token token)
{
    co_await clock.sleep(duration, token);
}

// The same wait, followed by a throw, so that the restart's completion handler receives a non-null
// exception_ptr.
QCoro::Task<void> failAfter(Clock &clock, Duration duration, std::stop_token token)
{
    co_await clock.sleep(duration, token);
    throw AppError(QStringLiteral("Codex 已退出，暂时无法重新打开。"));
}

} // namespace

class TestCodexLoginSupport : public QObject {
    Q_OBJECT

private:
    // Holds every script and marker file for all test functions of this object. It is removed when
    // the object is destroyed.
    QTemporaryDir m_root;

    // Prefixes the body with a /bin/sh shebang and makes the file owner-executable, so the
    // returned path can be launched directly as the agent.
    QString script(const QString &name, const QByteArray &body)
    {
        const QString path = m_root.filePath(name);
        test::writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private Q_SLOTS:
    // The killed row ends with SIGKILL, which leaves no exit status, so the expected status is an
    // empty optional rather than a number.
    void runEnds_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<int>>("status");
        QTest::newRow("completed pass") << QByteArray("exit 0\n") << std::optional<int>(0);
        QTest::newRow("failed pass") << QByteArray("exit 1\n") << std::optional<int>(1);
        QTest::newRow("killed") << QByteArray("kill -KILL $$\n") << std::optional<int>();
    }
    void runEnds()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<int>, status);
        // Uses the real clock because a real child process runs here.
        CodexLoginSupport support(SystemClock::instance());
        std::optional<RunEnd> end;
        int started = 0;
        // run returns true when it accepts the run. The started callback counts launches and the
        // end callback stores the one RunEnd.
        QVERIFY(support.run(
            script(QStringLiteral("agent"), body), [&] { ++started; },
            [&end](RunEnd value) { end = value; }));
        // The part reports running as soon as run returns, before any event has been processed.
        QVERIFY(support.isRunning());
        // Spins the event loop until the end callback has fired.
        QTRY_VERIFY(end.has_value());
        QCOMPARE(started, 1);
        QCOMPARE(end->status, status);
        QCOMPARE(end->launchProblem, std::optional<QString>());
        QVERIFY(!support.isRunning());
    }

    // One run at a time; the agent sees nothing on its streams.
    void oneRunAtATime()
    {
        CodexLoginSupport support(SystemClock::instance());
        const QString release = m_root.filePath(QStringLiteral("release"));
        const QString streams = m_root.filePath(QStringLiteral("streams"));
        // The script writes the readlink targets of its descriptors 0, 1 and 2 into streams, then
        // polls every 0.05 s until the release file exists. That keeps the first run alive while
        // the second is tried.
        const QString agent =
            script(QStringLiteral("slow"),
                   "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$s\" > '" +
                       QFile::encodeName(streams) + "'\nwhile [ ! -f '" + QFile::encodeName(release) +
                       "' ]; do sleep 0.05; done\n");
        int ends = 0;
        QVERIFY(support.run(agent, {}, [&ends](RunEnd) { ++ends; }));
        // The refused run's end callback must never fire: if it did, ends would reach 11 instead
        // of 1.
        QVERIFY(!support.run(agent, {}, [&ends](RunEnd) { ends += 10; }));
        // The file can exist before echo has written into it, so the test also waits for content.
        QTRY_VERIFY(QFile::exists(streams) && !test::readFile(streams).isEmpty());
        QCOMPARE(test::readFile(streams), QByteArray("/dev/null\n/dev/null\n/dev/null\n"));
        // Creating the marker lets the script's loop end, which ends the run.
        test::writeFile(release, "");
        QTRY_COMPARE(ends, 1);
        QVERIFY(!support.isRunning());
    }

    void launchFailure()
    {
        CodexLoginSupport support(SystemClock::instance());
        std::optional<RunEnd> end;
        bool started = false;
        // Even for a path that does not exist, run still returns true. The failure arrives later,
        // through the end callback.
        QVERIFY(support.run(
            m_root.filePath(QStringLiteral("missing")), [&started] { started = true; },
            [&end](RunEnd value) { end = value; }));
        QTRY_VERIFY(end.has_value());
        QVERIFY(!started);
        QVERIFY(end->launchProblem.has_value());
        QVERIFY(!end->status);
        QVERIFY(!support.isRunning());
    }

    // Destroying the part ends the child and calls nothing afterwards.
    void destroyedWhileRunning()
    {
        bool called = false;
        {
            CodexLoginSupport support(SystemClock::instance());
            // exec makes the child the sleep process itself. Leaving the scope destroys the part
            // while that child is still running.
            QVERIFY(support.run(script(QStringLiteral("forever"), "exec sleep 30\n"), {},
                                [&called](RunEnd) { called = true; }));
        }
        // Delivers any queued process notification; the end callback must still not have been
        // called.
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    // A session lookup that finds none (loginctl failing at login) is tried again, at most once
    // every few seconds on the clock; a found session is kept.
    void sessionLookedUpAgainWhileUnknown()
    {
        const QString bin = m_root.filePath(QStringLiteral("bin"));
        const QString calls = m_root.filePath(QStringLiteral("loginctl.calls"));
        const QString answers = m_root.filePath(QStringLiteral("loginctl.answers"));
        QDir().mkpath(bin);
        const QString loginctl = bin + QStringLiteral("/loginctl");
        // The fake logs each first argument to the calls file and exits with status 1 until the
        // answers file exists. After that it answers show-user with c2 and show-session with x11.
        test::writeFile(loginctl,
                        "#!/bin/sh\necho \"$1\" >> '" + QFile::encodeName(calls) + "'\n[ -f '" +
                            QFile::encodeName(answers) +
                            "' ] || exit 1\n"
                            "case \"$1\" in\n show-user) echo c2;;\n show-session) echo x11;;\nesac\n");
        QFile::setPermissions(loginctl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // Putting bin first on PATH makes the fake shadow any real loginctl; the old PATH is
        // restored at the end.
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        // Each lookup attempt calls show-user once, so the number of show-user lines counts the
        // attempts.
        const auto lookups = [&] { return test::readFile(calls).count("show-user\n"); };
        // The expected session is the trimmed kernel boot id followed by ":c2" from the fake's
        // show-user answer.
        const QString expected =
            QString::fromLatin1(test::readFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed()) +
            QStringLiteral(":c2");

        test::FakeClock clock;
        CodexLoginSupport support(clock);
        // Construction starts a lookup, so session() is still empty while it runs.
        QCOMPARE(support.session(), std::optional<QString>());
        QVERIFY(support.isLookingUpSession());
        QTRY_VERIFY(!support.isLookingUpSession());
        // The first lookup fails because the answers file does not yet exist.
        QCOMPARE(lookups(), 1);

        // loginctl answers now; the next lookup waits for its time.
        test::writeFile(answers, "");
        // One second short of sessionRetry after the failure, calling session() starts no new
        // lookup.
        clock.advance(CodexLoginSupport::sessionRetry - std::chrono::seconds(1));
        QCOMPARE(support.session(), std::optional<QString>());
        QVERIFY(!support.isLookingUpSession());
        clock.advance(std::chrono::seconds(1));
        // Once sessionRetry has passed, the repeated session() calls start a second lookup, which
        // now succeeds.
        QTRY_COMPARE(support.session(), std::optional(expected));
        QCOMPARE(lookups(), 2);
        // Three more retry periods later, the found session is still returned and loginctl is not
        // called again.
        clock.advance(CodexLoginSupport::sessionRetry * 3);
        QCOMPARE(support.session(), std::optional(expected));
        QVERIFY(!support.isLookingUpSession());
        QCOMPARE(lookups(), 2);
        qputenv("PATH", path);
    }

    void restartEnds_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("normal end") << false;
        QTest::newRow("failure") << true;
    }
    // What waits for a running restart goes on only after the restart's own end.
    void restartEnds()
    {
        QFETCH(bool, fails);
        test::FakeClock clock;
        CodexLoginSupport support(clock);
        QStringList order;
        // restart takes a factory that builds the body from a stop token, and a handler that
        // receives a null exception_ptr on a normal end.
        support.restart(
            [&clock, fails](std::stop_token token) -> QCoro::Task<void> {
                return fails ? failAfter(clock, std::chrono::seconds(5), token)
                             : waitFor(clock, std::chrono::seconds(5), token);
            },
            [&order](std::exception_ptr failure) {
                order << (failure ? QStringLiteral("failed") : QStringLiteral("ended"));
            });
        QVERIFY(support.isRestarting());
        // Registered while the restart runs, so the callback is held back rather than called at
        // once.
        support.whenRestartEnds([&order] { order << QStringLiteral("quit"); });
        QVERIFY(order.isEmpty());
        // Waits until the body is actually sleeping on the fake clock, so the advance ends that
        // sleep instead of passing before it starts.
        QTRY_COMPARE(clock.sleepers(), 1);
        clock.advance(std::chrono::seconds(5));
        // The restart's own handler runs first, then the held callback, in both rows.
        QTRY_COMPARE(order, QStringList({fails ? QStringLiteral("failed") : QStringLiteral("ended"),
                                         QStringLiteral("quit")}));
        QVERIFY(!support.isRestarting());

        bool atOnce = false;
        // With no restart running, whenRestartEnds calls its callback synchronously, before it
        // returns.
        support.whenRestartEnds([&atOnce] { atOnce = true; });
        QVERIFY(atOnce);
    }
};

QTEST_GUILESS_MAIN(TestCodexLoginSupport)
#include "tst_codex_login_support.moc"
