/*
 * Unit checks for three small value types: the retry delays of AgentRecoveryBackoff and its
 * failure count, equality of handoff values by kind and message, and the exact string mapping of
 * AutomaticAgent.
 */
#include "app/shell/types/AgentRecoveryBackoff.h"
#include "app/shell/types/AutomaticAgent.h"
#include "app/shell/types/CodexDesktopHandoff.h"

#include <QSet>
#include <QTest>

using namespace veltrano;
using namespace std::chrono_literals;

class ShellTypesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void backoffDelays_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("seconds");
        QTest::addColumn<int>("failuresAfter");
        // Delays double from 2 s and stop at 60 s (2, 4, 8, 16, 32, then 64 capped to 60), while
        // failures stops at 6. A backoff started at 5 gives 60 at once, and one started at 40 is
        // brought back to 6.
        QTest::newRow("fresh") << 0 << QList<int>{2, 4, 8, 16, 32, 60, 60, 60} << 6;
        QTest::newRow("resumed at five") << 5 << QList<int>{60, 60} << 6;
        QTest::newRow("beyond the ceiling") << 40 << QList<int>{60} << 6;
    }
    void backoffDelays()
    {
        QFETCH(int, start);
        QFETCH(QList<int>, seconds);
        QFETCH(int, failuresAfter);
        AgentRecoveryBackoff backoff(start);
        for (int expected : seconds)
            QCOMPARE(backoff.nextDelay(), std::chrono::milliseconds(std::chrono::seconds(expected)));
        QCOMPARE(backoff.failures, failuresAfter);
    }

    void freshBackoffResets()
    {
        AgentRecoveryBackoff backoff;
        backoff.nextDelay();
        backoff.nextDelay();
        // Assigning a freshly built value is the reset: failures goes back to 0 and the next delay
        // back to 2 s.
        backoff = AgentRecoveryBackoff();
        QCOMPARE(backoff.failures, 0);
        QCOMPARE(backoff.nextDelay(), std::chrono::milliseconds(2s));
    }

    void handoffEquality()
    {
        using Kind = CodexDesktopHandoff::Kind;
        // A default-built handoff equals the unavailable kind; failed values compare by their
        // message as well as their kind.
        QVERIFY(CodexDesktopHandoff() == CodexDesktopHandoff(Kind::unavailable));
        QVERIFY(CodexDesktopHandoff::failed(QStringLiteral("甲")) ==
                CodexDesktopHandoff::failed(QStringLiteral("甲")));
        QVERIFY(!(CodexDesktopHandoff::failed(QStringLiteral("甲")) ==
                  CodexDesktopHandoff::failed(QStringLiteral("乙"))));
        QVERIFY(!(CodexDesktopHandoff(Kind::ready) == CodexDesktopHandoff(Kind::prepared)));
    }

    void automaticAgents()
    {
        QCOMPARE(toString(AutomaticAgent::antigravity), QStringLiteral("antigravity"));
        QCOMPARE(name(AutomaticAgent::workbuddy), QStringLiteral("WorkBuddy"));
        QVERIFY(automaticAgentFromString(QStringLiteral("workbuddy")) == AutomaticAgent::workbuddy);
        // Parsing is exact: the capitalised display name or a longer string gives no value.
        QVERIFY(!automaticAgentFromString(QStringLiteral("WorkBuddy")));
        QVERIFY(!automaticAgentFromString(QStringLiteral("workbuddy-code")));
        // Duplicates collapse to one element, which also shows that the enum can be hashed for
        // QSet.
        const QSet<AutomaticAgent> checks{AutomaticAgent::antigravity, AutomaticAgent::antigravity};
        QCOMPARE(checks.size(), 1);
    }
};

// No widgets are used, so QTEST_GUILESS_MAIN runs the tests without a GUI application.
QTEST_GUILESS_MAIN(ShellTypesTest)
#include "tst_shell_types.moc"
