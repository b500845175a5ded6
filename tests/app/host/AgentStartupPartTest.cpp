#include "FakeHostServiceAccess.h"
#include "app/host/AgentStartup.h"

#include <QTest>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

namespace {

// The agents' parts as start-up sees them: counters of what it asked, the state it reads.
struct FakeAgents final : AgentStartup::Agents {
    bool settling = false;
    bool updateRequired = false;
    bool optedOut = false;
    bool switchedOn = false;
    int handoffEnables = 0;
    int desktopChecks = 0;
    int claudePreparations = 0;
    int claudeRechecks = 0;
    int deepSeekRefreshes = 0;

    bool areSettling() const override { return settling; }
    bool isUpdateRequired() const override { return updateRequired; }
    bool codexHandoffOptedOut() const override { return optedOut; }
    bool codexHandoffSwitchedOn() const override { return switchedOn; }
    void enableCodexHandoff() override { ++handoffEnables; }
    void refreshCodexDesktopConnection() override { ++desktopChecks; }
    void refreshCodexDesktopWhenDue() override {}
    void prepareClaudeAutomatically() override { ++claudePreparations; }
    void recheckClaude() override { ++claudeRechecks; }
    void refreshDeepSeek() override { ++deepSeekRefreshes; }
};

HostStatus onlineWithAgents(const QString &codexStatus = QStringLiteral("ready"))
{
    HostStatus status;
    status.state = QStringLiteral("online");
    AgentStatus codex;
    codex.id = QStringLiteral("codex");
    codex.status = codexStatus;
    status.agents = QList<AgentStatus>{codex};
    return status;
}

} // namespace

class AgentStartupPartTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ControllerFixture> m_fixture;
    std::unique_ptr<FakeHostServiceAccess> m_host;
    FakeAgents m_agents;
    std::unique_ptr<AgentStartup> m_startup;

    void turns(int count = 3)
    {
        for (int i = 0; i < count; ++i)
            QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<ControllerFixture>();
        m_host = std::make_unique<FakeHostServiceAccess>(*m_fixture);
        m_host->executables.insert(Agent::codex, QStringLiteral("/usr/local/bin/codex"));
        m_agents = FakeAgents();
        m_startup = std::make_unique<AgentStartup>(*m_host, m_agents);
    }

    void cleanup()
    {
        m_startup.reset();
        m_host.reset();
        m_fixture.reset();
    }

    // Start-up begins once, when the window was seen or the service runs, and only while the
    // service may start; it switches the hand-off on unless the user switched it off.
    void prepareIfReady_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("optedOut");
        QTest::addColumn<bool>("switchedOn");
        QTest::addColumn<bool>("codex");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("enables");
        QTest::addColumn<int>("claude");
        QTest::newRow("window not seen, no service")
            << false << false << true << false << false << false << true << 0 << 0 << 0;
        QTest::newRow("window seen") << true << false << true << false << false << false << true << 1 << 1
                                     << 1;
        QTest::newRow("service runs, window not seen")
            << false << true << true << false << false << false << true << 0 << 1 << 1;
        QTest::newRow("signed out") << true << false << false << false << false << false << true << 0 << 0
                                    << 0;
        QTest::newRow("stopping") << true << true << true << true << false << false << true << 0 << 0 << 0;
        QTest::newRow("hand-off switched off")
            << true << false << true << false << true << false << true << 1 << 0 << 1;
        QTest::newRow("hand-off already switched on")
            << true << false << true << false << false << true << true << 1 << 0 << 1;
        QTest::newRow("no codex") << true << false << true << false << false << false << false << 1 << 0 << 1;
    }

    void prepareIfReady()
    {
        QFETCH(bool, opened);
        QFETCH(bool, service);
        QFETCH(bool, connected);
        QFETCH(bool, stopping);
        QFETCH(bool, optedOut);
        QFETCH(bool, switchedOn);
        QFETCH(bool, codex);
        m_host->service = service;
        m_host->connected = connected;
        m_host->stopping = stopping;
        m_agents.optedOut = optedOut;
        m_agents.switchedOn = switchedOn;
        if (!codex)
            m_host->executables.clear();
        if (opened) {
            m_startup->open();
            QVERIFY(m_startup->isOpened());
            QCOMPARE(m_host->reconcilesAsked, 1); // decided on the controller's pass, not here
            QCOMPARE(m_host->starts, 0);
        }
        m_startup->prepareIfReady();
        m_startup->prepareIfReady(); // once per process
        QTEST(m_host->starts, "starts");
        QTEST(m_agents.handoffEnables, "enables");
        QTEST(m_agents.claudePreparations, "claude");
    }

    // The watch ends when the agents have settled, when none is installed, when the service may
    // no longer run or an update is required, and at the latest after the limit.
    void watchEnds_data()
    {
        QTest::addColumn<bool>("settling");
        QTest::addColumn<bool>("agentInstalled");
        QTest::addColumn<bool>("withStatus");
        QTest::addColumn<bool>("updateRequired");
        QTest::addColumn<bool>("endsAtOnce");
        QTest::newRow("settled") << false << true << true << false << true;
        QTest::newRow("still settling") << true << true << true << false << false;
        QTest::newRow("no status yet") << false << true << false << false << false;
        QTest::newRow("no agent installed") << true << false << true << false << true;
        QTest::newRow("update required") << true << true << true << true << true;
    }

    void watchEnds()
    {
        QFETCH(bool, settling);
        QFETCH(bool, agentInstalled);
        QFETCH(bool, withStatus);
        QFETCH(bool, updateRequired);
        QFETCH(bool, endsAtOnce);
        m_agents.settling = settling;
        m_agents.updateRequired = updateRequired;
        if (!agentInstalled) {
            m_host->executables.clear();
            // A search path without any agent, so that none is found on this machine either.
            m_host->environment.insert(QStringLiteral("PATH"), m_fixture->directory.path());
        }
        if (withStatus)
            m_host->statusValue = onlineWithAgents();
        m_startup->open();
        m_startup->prepareIfReady();
        turns();
        QCOMPARE(m_startup->isChecking(), !endsAtOnce);
        QCOMPARE(m_agents.desktopChecks, 1); // the desktop connection is looked at when the watch begins
        if (endsAtOnce)
            return;
        const int announced = m_host->changesAnnounced;
        m_fixture->clock.advance(AgentStartup::kLimit - AgentStartup::kPoll);
        turns();
        QVERIFY(m_startup->isChecking());
        m_fixture->clock.advance(AgentStartup::kPoll);
        turns();
        QVERIFY(!m_startup->isChecking());
        QVERIFY(m_host->changesAnnounced > announced);
    }

    void serviceGoneWithAProblemEndsTheWatch()
    {
        m_agents.settling = true;
        m_startup->open();
        m_startup->prepareIfReady();
        turns();
        QVERIFY(m_startup->isChecking());
        m_host->service = false;
        m_host->problemValue = QStringLiteral("Veltrano 服务已退出（1）。请查看日志。");
        m_fixture->clock.advance(AgentStartup::kPoll);
        turns();
        QVERIFY(!m_startup->isChecking());
    }

    // A stop that starts the service again pauses the watch, through the turn between the old
    // service's exit and the start it is owed: what the old service reported no longer counts.
    // A plain stop ends it.
    void stopDuringTheWatch_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("stop that starts again") << true;
        QTest::newRow("plain stop") << false;
    }

    void stopDuringTheWatch()
    {
        QFETCH(bool, restart);
        m_agents.settling = true;
        m_startup->open();
        m_startup->prepareIfReady();
        turns();
        QVERIFY(m_startup->isChecking());
        // A restart must not count the old service's settled agents; a plain stop ends the watch on
        // its own account, while the agents still settle.
        m_agents.settling = !restart;
        m_host->statusValue = onlineWithAgents();
        m_host->stopping = true;
        m_host->restarting = restart;
        m_fixture->clock.advance(AgentStartup::kPoll);
        turns();
        QCOMPARE(m_startup->isChecking(), restart);
        if (!restart)
            return;
        m_host->service = false;
        m_host->stopping = false;
        m_fixture->clock.advance(AgentStartup::kPoll);
        turns();
        QVERIFY(m_startup->isChecking());
        // Started again: the watch waits for the new service's agents.
        m_host->service = true;
        m_host->restarting = false;
        m_host->statusValue.reset();
        m_fixture->clock.advance(AgentStartup::kPoll);
        turns();
        QVERIFY(m_startup->isChecking());
        m_host->statusValue = onlineWithAgents();
        m_fixture->clock.advance(AgentStartup::kPoll);
        turns();
        QVERIFY(!m_startup->isChecking());
    }

    // Activation and wake look at the agents again, at most once per throttle interval.
    void refreshIsThrottled()
    {
        m_host->service = true;
        m_startup->refreshAfterActivationOrWake();
        m_startup->refreshAfterActivationOrWake();
        QCOMPARE(m_agents.claudeRechecks, 1);
        QCOMPARE(m_agents.deepSeekRefreshes, 1);
        m_fixture->clock.advance(AgentStartup::kRefreshThrottle - 1s);
        m_startup->refreshAfterActivationOrWake();
        QCOMPARE(m_agents.claudeRechecks, 1);
        m_fixture->clock.advance(1s);
        m_startup->refreshAfterActivationOrWake();
        QCOMPARE(m_agents.claudeRechecks, 2);
        m_host->paused = true;
        m_fixture->clock.advance(AgentStartup::kRefreshThrottle);
        m_startup->refreshAfterActivationOrWake();
        QCOMPARE(m_agents.claudeRechecks, 2);
    }

    // A fresh look switches the hand-off on while the local runtime is off, or when the running
    // service reports Codex missing.
    void refreshEnablesTheHandoff_data()
    {
        QTest::addColumn<bool>("localRuntime");
        QTest::addColumn<QString>("codexStatus");
        QTest::addColumn<bool>("optedOut");
        QTest::addColumn<int>("enables");
        QTest::newRow("runtime off") << false << "ready" << false << 1;
        QTest::newRow("runtime on, codex ready") << true << "ready" << false << 0;
        QTest::newRow("runtime on, codex missing") << true << "missing" << false << 1;
        QTest::newRow("switched off by the user") << false << "missing" << true << 0;
    }

    void refreshEnablesTheHandoff()
    {
        QFETCH(bool, localRuntime);
        QFETCH(QString, codexStatus);
        QFETCH(bool, optedOut);
        m_host->service = true;
        m_host->configurationValue.codexLocalRuntime = localRuntime;
        m_host->statusValue = onlineWithAgents(codexStatus);
        m_agents.optedOut = optedOut;
        m_startup->refreshInstalledAgents();
        QTEST(m_agents.handoffEnables, "enables");
        QCOMPARE(m_agents.claudeRechecks, 1);
        QCOMPARE(m_agents.deepSeekRefreshes, 1);
        QCOMPARE(m_agents.desktopChecks, 1);
    }
};

QTEST_GUILESS_MAIN(AgentStartupPartTest)
#include "AgentStartupPartTest.moc"
