// Started as root, the agent refuses at once and touches nothing.
#include "AgentFixture.h"

#include <QFileInfo>
#include <QTest>

#include <unistd.h>

using namespace veltrano;

class TestCodexLoginAgentRoot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rootRefused()
    {
        // Run under any uid other than 0, the test reports a skip and not a pass.
        if (::getuid() != 0)
            QSKIP("only meaningful when the suite runs as root");
        test::AgentFixture fixture;
        fixture.setConfiguration(R"({"codexLocalRuntime": true})");
        // The variables are read before the run so the comparison after it shows that the refused
        // run left them exactly as they were.
        const QByteArray variables = fixture.variables();
        // Exit status 1 is the refusal. The checks that follow require that neither the lock file
        // nor the status file was created.
        QCOMPARE(fixture.run(), 1);
        QVERIFY(!QFileInfo::exists(fixture.dataFile(QStringLiteral("codex-login.lock"))));
        QVERIFY(!QFileInfo::exists(fixture.dataFile(QStringLiteral("codex-login-status.json"))));
        QCOMPARE(fixture.variables(), variables);
    }
};

QTEST_GUILESS_MAIN(TestCodexLoginAgentRoot)
#include "tst_codex_login_agent_root.moc"
