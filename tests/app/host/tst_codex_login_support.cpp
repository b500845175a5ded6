#include "app/host/CodexLoginSupport.h"

#include "platform/Errors.h"
#include "shared/AppError.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;
using RunEnd = CodexLoginSupport::RunEnd;

namespace {

QCoro::Task<void> waitFor(Clock &clock, Duration duration, std::stop_token token)
{
    co_await clock.sleep(duration, token);
}

QCoro::Task<void> failAfter(Clock &clock, Duration duration, std::stop_token token)
{
    co_await clock.sleep(duration, token);
    throw AppError(QStringLiteral("Codex 已退出，暂时无法重新打开。"));
}

} // namespace

class TestCodexLoginSupport : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;

    QString script(const QString &name, const QByteArray &body)
    {
        const QString path = m_root.filePath(name);
        test::writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private Q_SLOTS:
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
        CodexLoginSupport support(SystemClock::instance());
        std::optional<RunEnd> end;
        QVERIFY(support.run(script(QStringLiteral("agent"), body), [&end](RunEnd value) { end = value; }));
        QVERIFY(support.isRunning());
        QTRY_VERIFY(end.has_value());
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
        const QString agent =
            script(QStringLiteral("slow"),
                   "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$s\" > '" +
                       QFile::encodeName(streams) + "'\nwhile [ ! -f '" + QFile::encodeName(release) +
                       "' ]; do sleep 0.05; done\n");
        int ends = 0;
        QVERIFY(support.run(agent, [&ends](RunEnd) { ++ends; }));
        QVERIFY(!support.run(agent, [&ends](RunEnd) { ends += 10; }));
        QTRY_VERIFY(QFile::exists(streams) && !test::readFile(streams).isEmpty());
        QCOMPARE(test::readFile(streams), QByteArray("/dev/null\n/dev/null\n/dev/null\n"));
        test::writeFile(release, "");
        QTRY_COMPARE(ends, 1);
        QVERIFY(!support.isRunning());
    }

    void launchFailure()
    {
        CodexLoginSupport support(SystemClock::instance());
        std::optional<RunEnd> end;
        QVERIFY(
            support.run(m_root.filePath(QStringLiteral("missing")), [&end](RunEnd value) { end = value; }));
        QTRY_VERIFY(end.has_value());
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
            QVERIFY(support.run(script(QStringLiteral("forever"), "exec sleep 30\n"),
                                [&called](RunEnd) { called = true; }));
        }
        QCoreApplication::processEvents();
        QVERIFY(!called);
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
        support.restart(
            [&clock, fails](std::stop_token token) -> QCoro::Task<void> {
                return fails ? failAfter(clock, std::chrono::seconds(5), token)
                             : waitFor(clock, std::chrono::seconds(5), token);
            },
            [&order](std::exception_ptr failure) {
                order << (failure ? QStringLiteral("failed") : QStringLiteral("ended"));
            });
        QVERIFY(support.isRestarting());
        support.whenRestartEnds([&order] { order << QStringLiteral("quit"); });
        QVERIFY(order.isEmpty());
        QTRY_COMPARE(clock.sleepers(), 1);
        clock.advance(std::chrono::seconds(5));
        QTRY_COMPARE(order, QStringList({fails ? QStringLiteral("failed") : QStringLiteral("ended"),
                                         QStringLiteral("quit")}));
        QVERIFY(!support.isRestarting());

        bool atOnce = false;
        support.whenRestartEnds([&atOnce] { atOnce = true; });
        QVERIFY(atOnce);
    }
};

QTEST_GUILESS_MAIN(TestCodexLoginSupport)
#include "tst_codex_login_support.moc"
