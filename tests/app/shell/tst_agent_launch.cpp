#include "app/host/DesktopServices.h"
#include "app/shell/core/AgentLaunchController.h"
#include "platform/UserDefaults.h"
#include "tests/app/host/HostControllerFixture.h"
#include "tests/app/host/HostControllerParts.h"
#include "tests/support/FakeClock.h"

#include <QDir>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

using Opt = std::optional<QString>;

const QString kTimeout = QStringLiteral("等待 Agent 就绪超时。请在「agent」检查连接状态后重试。");

// The host controller as a script: the test sets the state the launcher reads.
class ScriptedHost final : public AgentLaunchHost {
public:
    AgentHostSnapshot state;
    bool startGivesService = true;
    bool openSucceeds = true;
    // What the next opens answer, first first; after them openSucceeds decides.
    QList<OpenOutcome> answers;
    int starts = 0;
    int installationRefreshes = 0;
    QStringList opened; // every open asked for

    AgentHostSnapshot snapshot() const override { return state; }
    void refreshInstallations() override { ++installationRefreshes; }
    void start() override
    {
        ++starts;
        state.hasService = startGivesService;
    }
    void setupClaude() override {}
    QCoro::Task<OpenOutcome> open(QString id) override
    {
        opened.append(id);
        if (!answers.isEmpty())
            co_return answers.takeFirst();
        if (!openSucceeds)
            state.problem = QStringLiteral("终端续接失败。");
        co_return openSucceeds ? OpenOutcome::opened : OpenOutcome::failed;
    }
};

class ScriptedChooser final : public AgentChooser {
public:
    Opt answer;
    QList<QList<Choice>> asked;
    std::function<void()> whileAsking; // what happens before the user answers

    QCoro::Task<std::optional<QString>> choose(QList<Choice> choices, std::stop_token) override
    {
        asked.append(choices);
        if (whileAsking)
            whileAsking();
        co_return answer;
    }
};

class RecordingDesktop final : public DesktopServices {
public:
    QStringList revealed;
    void openFile(const QString &) override {}
    void openUrl(const QUrl &) override {}
    void revealFile(const QString &path) override { revealed.append(path); }
    void copyText(const QString &) override {}
};

// The real host side, with every open's outcome kept.
class ObservedLaunchHost final : public AgentLaunchHost {
public:
    explicit ObservedLaunchHost(HostController &controller) : m_host(controller)
    {
        connect(&m_host, &AgentLaunchHost::changed, this, &AgentLaunchHost::changed);
    }

    int opens = 0;
    QList<OpenOutcome> outcomes;

    AgentHostSnapshot snapshot() const override { return m_host.snapshot(); }
    void refreshInstallations() override { m_host.refreshInstallations(); }
    void start() override { m_host.start(); }
    void setupClaude() override { m_host.setupClaude(); }
    QCoro::Task<OpenOutcome> open(QString id) override
    {
        ++opens;
        const OpenOutcome outcome = co_await m_host.open(std::move(id));
        outcomes.append(outcome);
        co_return outcome;
    }

private:
    HostControllerLaunchHost m_host;
};

// Online, signed in, the status read and not starting; nothing installed.
AgentHostSnapshot onlineHost()
{
    AgentHostSnapshot s;
    s.hasService = true;
    s.status = HostStatus{};
    s.status->state = QStringLiteral("online");
    s.status->agents = QList<AgentStatus>{};
    s.connection = Connection::online;
    s.canStart = true;
    s.isAccountConnected = true;
    s.deepseekEnabled = true;
    s.codexLocalRuntimeEnabled = true;
    return s;
}

void claudeReady(AgentHostSnapshot &s, bool ready = true)
{
    s.claudeToolInstalled = true;
    s.canOpenClaude = ready;
}

void deepSeekDesktopReady(AgentHostSnapshot &s)
{
    s.deepSeekDesktopInstalled = true;
    s.deepSeekPreparation.canOpenDesktop = true;
}

} // namespace

class AgentLaunchTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<test::FakeClock> m_clock;
    std::unique_ptr<ScriptedHost> m_host;
    std::unique_ptr<ScriptedChooser> m_chooser;
    std::unique_ptr<RecordingDesktop> m_desktop;
    std::unique_ptr<AgentLaunchController> m_launcher;
    int m_failures = 0;

    std::function<void()> countFailure()
    {
        return [this] { ++m_failures; };
    }

    std::unique_ptr<AgentLaunchController> makeLauncher()
    {
        return std::make_unique<AgentLaunchController>(*m_host, *m_defaults,
                                                       Bundle(m_dir.filePath("Veltrano.app")), *m_clock,
                                                       m_desktop.get(), m_chooser.get());
    }

    // Lets the waiting launch poll `polls` times; each poll is one pending 0.25 s sleep.
    void poll(int polls)
    {
        for (int i = 0; i < polls; ++i) {
            QCOMPARE(m_clock->sleepers(), 1);
            m_clock->advance(250ms);
        }
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(m_dir.filePath("defaults.json"));
        m_defaults = std::make_unique<UserDefaults>(m_dir.filePath("defaults.json"));
        m_clock = std::make_unique<test::FakeClock>();
        m_host = std::make_unique<ScriptedHost>();
        m_host->state = onlineHost();
        m_chooser = std::make_unique<ScriptedChooser>();
        m_desktop = std::make_unique<RecordingDesktop>();
        m_launcher = makeLauncher();
        m_failures = 0;
    }
    void cleanup() { m_launcher.reset(); }

    void readyTargetOpensInFirstCycle()
    {
        claudeReady(m_host->state);
        m_host->state.status->state =
            QStringLiteral("starting"); // a ready target does not wait for the status
        QSignalSpy changes(m_launcher.get(), &AgentLaunchController::changed);
        m_launcher->launch({"claude.terminal", "打开终端", "Claude Code · 终端", true});
        QCOMPARE(m_host->opened, QStringList{"claude.terminal"});
        QVERIFY(!m_launcher->isLaunching());
        QCOMPARE(m_clock->sleepers(), 0);
        QVERIFY(!changes.isEmpty());
        // Remembered across a restart.
        UserDefaults reread(m_defaults->filePath());
        const auto stored =
            AgentLaunchPreferences::decode(reread.dataValue("agentLaunchPreferences").value());
        QCOMPARE(stored->lastOpened, Opt("claude.terminal"));
    }

    void startingThroughoutTimesOut()
    {
        claudeReady(m_host->state);
        m_host->state.status->state = QStringLiteral("starting");
        m_host->state.canOpenClaude = false;
        m_launcher->launchPreferred(countFailure());
        QVERIFY(m_launcher->isLaunching());
        poll(79);
        QVERIFY(m_launcher->isLaunching());
        poll(1);
        QVERIFY(!m_launcher->isLaunching());
        QCOMPARE(m_launcher->error(), Opt(kTimeout));
        QCOMPARE(m_failures, 1);
        QVERIFY(m_host->opened.isEmpty());
    }

    // A preparation known to be running (the start-up upgrade of the Claude Code plug-in for a
    // launch that may open Claude Code, DeepSeek's for a DeepSeek target) keeps the launch waiting
    // beyond the limit, also while the service restarts meanwhile.
    void preparationKeepsTheLaunchWaiting_data()
    {
        QTest::addColumn<bool>("deepSeek");
        QTest::addColumn<bool>("restart");
        QTest::newRow("Claude Code upgrade, service runs") << false << false;
        QTest::newRow("Claude Code upgrade, service restarts") << false << true;
        QTest::newRow("DeepSeek, service runs") << true << false;
        QTest::newRow("DeepSeek, service restarts") << true << true;
    }
    void preparationKeepsTheLaunchWaiting()
    {
        QFETCH(bool, deepSeek);
        QFETCH(bool, restart);
        if (deepSeek) {
            m_host->state.deepSeekDesktopInstalled = true;
            m_host->state.deepSeekPreparation.isPreparing = true;
            m_launcher->launch({"deepseek.desktop", "打开 DeepSeek", "DeepSeek · 桌面", false});
        } else {
            claudeReady(m_host->state, false);
            m_host->state.isUpdatingClaudePlugin = true;
            m_host->state.claudeSetup = ClaudeSetup::Kind::updating;
            m_launcher->launchPreferred(countFailure());
        }
        if (restart) {
            poll(4);
            m_host->state.isStopping = true;
            m_host->state.isRestarting = true;
            m_host->state.status.reset();
        }
        poll(200); // 50 s, well past the limit
        QVERIFY(m_launcher->isLaunching());
        QCOMPARE(m_launcher->error(), Opt());
        m_host->state = onlineHost();
        if (deepSeek)
            deepSeekDesktopReady(m_host->state);
        else
            claudeReady(m_host->state);
        poll(1);
        QVERIFY(!m_launcher->isLaunching());
        QCOMPARE(m_host->opened, QStringList{deepSeek ? "deepseek.desktop" : "claude.terminal"});
        QCOMPARE(m_launcher->error(), Opt());
        QCOMPARE(m_failures, 0);
    }

    // The Claude Code check that follows every start of the service decides whether Claude Code
    // opens, even when the new service reports it ready first: the launch waits for the check
    // within its limit, then takes what is ready.
    void claudeCheckKeepsTheLaunchWaiting_data()
    {
        QTest::addColumn<Opt>("target");
        QTest::addColumn<bool>("checkEnds");
        QTest::addColumn<Opt>("error");
        QTest::addColumn<int>("failures"); // calls of the preferred launch's failure callback
        const Opt claude(QStringLiteral("claude.terminal"));
        QTest::newRow("start-up target") << claude << true << Opt() << 0;
        QTest::newRow("preferred") << Opt() << true << Opt() << 0;
        QTest::newRow("start-up target, check outlasts the limit")
            << claude << false << Opt("Claude Code 的打开方式当前不可用。请在「agent」检查安装与登录状态。")
            << 0;
        QTest::newRow("preferred, check outlasts the limit")
            << Opt() << false << Opt("没有已就绪的 Agent。请在「agent」完成安装或登录。") << 1;
    }
    void claudeCheckKeepsTheLaunchWaiting()
    {
        QFETCH(Opt, target);
        QFETCH(bool, checkEnds);
        claudeReady(m_host->state, false);
        m_host->state.claudeSetup = ClaudeSetup::Kind::installing;
        m_host->state.status.reset();
        if (target) {
            m_launcher->setStartupTarget(target);
            m_launcher->autoLaunchOnStart();
        } else {
            m_launcher->launchPreferred(countFailure());
        }
        poll(4);
        m_host->state.status = onlineHost().status;
        AgentStatus claude;
        claude.id = QStringLiteral("claude");
        claude.status = QStringLiteral("ready");
        m_host->state.status->agents->append(claude);
        poll(4);
        QVERIFY(m_launcher->isLaunching());
        QCOMPARE(m_launcher->error(), Opt());
        if (checkEnds) {
            m_host->state.claudeSetup = ClaudeSetup::Kind::idle;
            m_host->state.canOpenClaude = true;
            poll(1);
            QCOMPARE(m_host->opened, QStringList{"claude.terminal"});
        } else {
            poll(71); // the limit is not drawn out by the check
            QVERIFY(m_launcher->isLaunching());
            poll(1);
            QVERIFY(m_host->opened.isEmpty());
        }
        QVERIFY(!m_launcher->isLaunching());
        QTEST(m_launcher->error(), "error");
        QTEST(m_failures, "failures");
    }

    // A launch that cannot open Claude Code does not wait for its check: a DeepSeek target that is
    // not ready ends at once, with DeepSeek's own sentence when asked for and quietly at start-up.
    void deepSeekTargetDoesNotWaitForTheClaudeCheck_data()
    {
        QTest::addColumn<bool>("startup");
        QTest::addColumn<Opt>("error");
        QTest::newRow("asked for")
            << false << Opt("DeepSeek Harness 的打开方式当前不可用。请在「agent」检查安装与登录状态。");
        QTest::newRow("start-up target") << true << Opt();
    }
    void deepSeekTargetDoesNotWaitForTheClaudeCheck()
    {
        QFETCH(bool, startup);
        claudeReady(m_host->state, false);
        m_host->state.claudeSetup = ClaudeSetup::Kind::installing;
        m_host->state.deepSeekDesktopInstalled = true; // installed, not prepared
        if (startup) {
            m_launcher->setStartupTarget(QStringLiteral("deepseek.desktop"));
            m_launcher->autoLaunchOnStart();
        } else {
            m_launcher->launch({"deepseek.desktop", "打开 DeepSeek", "DeepSeek · 桌面", false});
        }
        QVERIFY(!m_launcher->isLaunching());
        QCOMPARE(m_clock->sleepers(), 0);
        QTEST(m_launcher->error(), "error");
        QVERIFY(m_host->opened.isEmpty());
    }

    void offlineAgentWaitsOtherStatusEndsAtOnce()
    {
        claudeReady(m_host->state, false);
        AgentStatus claude;
        claude.id = QStringLiteral("claude");
        claude.status = QStringLiteral("offline");
        m_host->state.status->agents->append(claude);
        m_launcher->launch({"claude.terminal", "打开终端", "Claude Code · 终端", false});
        poll(3);
        QVERIFY(m_launcher->isLaunching());
        (*m_host->state.status->agents)[0].status = QStringLiteral("setup");
        (*m_host->state.status->agents)[0].message = QStringLiteral("请续接插件。");
        poll(1);
        QVERIFY(!m_launcher->isLaunching());
        QCOMPARE(m_launcher->error(), Opt("请连接插件。"));

        (*m_host->state.status->agents)[0].message.reset();
        m_launcher->launch({"claude.terminal", "打开终端", "Claude Code · 终端", false});
        QCOMPARE(m_launcher->error(),
                 Opt("Claude Code 的打开方式当前不可用。请在「agent」检查安装与登录状态。"));
    }

    void noServiceAndCannotStartFailsWithoutError()
    {
        m_host->state.hasService = false;
        m_host->startGivesService = false;
        m_launcher->launchPreferred(countFailure());
        QCOMPARE(m_host->starts, 1);
        QVERIFY(!m_launcher->isLaunching());
        QCOMPARE(m_launcher->error(), Opt());
        QCOMPARE(m_failures, 1);
    }

    void nothingReadyIsReported()
    {
        m_launcher->launchPreferred(countFailure());
        QCOMPARE(m_launcher->error(), Opt("没有已就绪的 Agent。请在「agent」完成安装或登录。"));
        QCOMPARE(m_failures, 1);
    }

    void twoReadyAgentsAskAndRememberThePick()
    {
        claudeReady(m_host->state);
        deepSeekDesktopReady(m_host->state);
        m_launcher->launchPreferred(countFailure());
        QCOMPARE(m_chooser->asked.size(), 1);
        QVERIFY(m_chooser->asked[0] == (QList<AgentChooser::Choice>{{"claude.terminal", "Claude Code"},
                                                                    {"deepseek.desktop", "DeepSeek"}}));
        QVERIFY(!m_launcher->isLaunching()); // cancelled choice: quiet
        QCOMPARE(m_launcher->error(), Opt());
        QCOMPARE(m_failures, 0);
        QVERIFY(m_host->opened.isEmpty());

        m_chooser->answer = QStringLiteral("deepseek.desktop");
        m_launcher->launchPreferred(countFailure());
        QCOMPARE(m_host->opened, QStringList{"deepseek.desktop"});

        m_launcher = makeLauncher(); // the pick survives a restart
        m_launcher->launchPreferred(countFailure());
        QCOMPARE(m_chooser->asked.size(), 2);
        QCOMPARE(m_host->opened, (QStringList{"deepseek.desktop", "deepseek.desktop"}));
    }

    void failedOpenPublishesTheHostProblem()
    {
        claudeReady(m_host->state);
        m_host->openSucceeds = false;
        m_launcher->launchPreferred(countFailure());
        QCOMPARE(m_launcher->error(), Opt("终端连接失败。"));
        QCOMPARE(m_failures, 1);
        QVERIFY(!m_defaults->contains("agentLaunchPreferences"));
    }

    void cancelDuringTheWaitIsQuiet()
    {
        m_host->state.status->state = QStringLiteral("starting");
        m_launcher->launchPreferred(countFailure());
        QCOMPARE(m_clock->sleepers(), 1);
        m_launcher->cancelLaunch();
        QVERIFY(!m_launcher->isLaunching());
        QCOMPARE(m_clock->sleepers(), 0);
        QCOMPARE(m_failures, 0);
        QCOMPARE(m_launcher->error(), Opt());
    }

    // A stop during the wait ends the launch; the failure closure runs when the host names a problem.
    void stopDuringTheWait_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<Opt>("problem");
        QTest::addColumn<int>("failures");
        QTest::newRow("stop with a problem") << false << Opt("Veltrano 服务已退出（1）。请查看日志。") << 1;
        QTest::newRow("stop without a problem") << false << Opt() << 0;
        QTest::newRow("restart whose start fails") << true << Opt("请在「设备」恢复服务。") << 1;
    }
    void stopDuringTheWait()
    {
        QFETCH(bool, restart);
        QFETCH(Opt, problem);
        QFETCH(int, failures);
        m_host->state.status->state = QStringLiteral("starting");
        m_launcher->launchPreferred(countFailure());
        poll(2);
        m_host->state.isStopping = true;
        m_host->state.isRestarting = restart;
        m_host->state.status.reset();
        if (restart) {
            poll(2);
            QVERIFY(m_launcher->isLaunching());
            m_host->state.isStopping = false;
            m_host->state.isRestarting = false;
            m_host->state.hasService = false; // the new start failed
        }
        m_host->state.problem = problem;
        poll(1);
        QVERIFY(!m_launcher->isLaunching());
        QCOMPARE(m_failures, failures);
        QCOMPARE(m_launcher->error(), Opt());
        QVERIFY(m_host->opened.isEmpty());
    }

    // A restart of the service (a new host token, changed settings) during the wait is ridden
    // out: the agent opens once the service is back, or the wait ends at its usual limit. The
    // restart is seen while the old service stops or in the turn between its exit and the start
    // it is owed; a pick the user makes meanwhile is kept and not asked again.
    void restartDuringTheWait_data()
    {
        QTest::addColumn<bool>("stopping"); // false: the old service has exited, the start is owed
        QTest::addColumn<bool>("pick");
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("service back") << true << false << true;
        QTest::newRow("restart outlasts the limit") << true << false << false;
        QTest::newRow("between the exit and the start") << false << false << true;
        QTest::newRow("a pick during a restart") << true << true << true;
    }
    void restartDuringTheWait()
    {
        QFETCH(bool, stopping);
        QFETCH(bool, pick);
        QFETCH(bool, comesBack);
        const auto restart = [this, stopping] {
            m_host->state.hasService = stopping;
            m_host->state.isStopping = stopping;
            m_host->state.isRestarting = true;
            m_host->state.canOpenClaude = false;
            m_host->state.status.reset();
        };
        const auto back = [this, pick] {
            m_host->state = onlineHost(); // started again, Claude Code ready
            claudeReady(m_host->state);
            if (pick)
                deepSeekDesktopReady(m_host->state);
        };
        if (pick) {
            back();
            m_chooser->answer = QStringLiteral("claude.terminal");
            m_chooser->whileAsking = restart;
            m_launcher->launchPreferred(countFailure());
            QCOMPARE(m_chooser->asked.size(), 1);
        } else {
            claudeReady(m_host->state, false);
            m_host->state.status->state = QStringLiteral("starting");
            m_launcher->setStartupTarget(QStringLiteral("claude.terminal"));
            m_launcher->autoLaunchOnStart();
            poll(4);
            restart();
        }
        if (!comesBack) {
            poll(75);
            QVERIFY(m_launcher->isLaunching());
            poll(1);
            QVERIFY(!m_launcher->isLaunching());
            QCOMPARE(m_launcher->error(), Opt(kTimeout));
            QVERIFY(m_host->opened.isEmpty());
            return;
        }
        poll(stopping ? 8 : 1);
        QVERIFY(m_launcher->isLaunching());
        back();
        poll(1);
        QVERIFY(!m_launcher->isLaunching());
        QCOMPARE(m_host->opened, QStringList{"claude.terminal"});
        QCOMPARE(m_launcher->error(), Opt());
        QCOMPARE(m_chooser->asked.size(), pick ? 1 : 0);
        QCOMPARE(m_failures, 0);
        if (pick || !stopping)
            return;

        // A request made while the service restarts is taken and waits likewise.
        m_host->state.isStopping = true;
        m_host->state.isRestarting = true;
        m_host->state.canOpenClaude = false;
        m_launcher->autoLaunchOnStart();
        QVERIFY(m_launcher->isLaunching());
        poll(2);
        m_host->state = onlineHost();
        claudeReady(m_host->state);
        poll(1);
        QCOMPARE(m_host->opened, (QStringList{"claude.terminal", "claude.terminal"}));
    }

    // An open that finds the service replaced or restarting is asked again once it is back,
    // within the usual limit; its answer is no failure.
    void openAnsweredNotYet_data()
    {
        QTest::addColumn<int>("notYet"); // how many opens answer "not yet"
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<Opt>("error");
        QTest::addColumn<int>("failures");
        const QString claude = QStringLiteral("claude.terminal");
        QTest::newRow("once") << 1 << QStringList{claude, claude} << Opt() << 0;
        QTest::newRow("until the limit") << 81 << QStringList(81, claude) << Opt(kTimeout) << 1;
    }
    void openAnsweredNotYet()
    {
        QFETCH(int, notYet);
        claudeReady(m_host->state);
        m_host->answers = QList<OpenOutcome>(notYet, OpenOutcome::notYet);
        m_launcher->launchPreferred(countFailure());
        for (int polls = 0; polls <= 80 && m_launcher->isLaunching(); ++polls)
            poll(1);
        QVERIFY(!m_launcher->isLaunching());
        QTEST(m_host->opened, "opened");
        QTEST(m_launcher->error(), "error");
        QTEST(m_failures, "failures");
    }

    void refusedWhileLaunchingOrUpdateRequired()
    {
        m_host->state.status->state = QStringLiteral("starting");
        m_launcher->launchPreferred(countFailure());
        m_launcher->launchPreferred(countFailure());
        QCOMPARE(m_clock->sleepers(), 1);
        m_launcher->cancelLaunch();

        m_host->state.updateRequired = true;
        m_launcher->launchPreferred(countFailure());
        QVERIFY(!m_launcher->isLaunching());
        QCOMPARE(m_host->starts, 0);
    }

    void destroyedWhileWaiting()
    {
        m_host->state.status->state = QStringLiteral("starting");
        m_launcher->launchPreferred(countFailure());
        m_launcher.reset();
        QCOMPARE(m_clock->sleepers(), 0);
        QCOMPARE(m_failures, 0);
    }

    void preferencesOperations()
    {
        claudeReady(m_host->state, false);
        m_launcher->setPreferredAgent(QStringLiteral("codex"));
        QCOMPARE(m_launcher->preferredAgentID(), Opt());
        m_launcher->setPreferredAgent(QStringLiteral("claude"));
        QCOMPARE(m_launcher->preferredAgentID(), Opt("claude"));
        // Not available yet, but the service is still starting: the provisional choice counts.
        m_host->state.status->state = QStringLiteral("starting");
        QCOMPARE(m_launcher->preferredTarget().value().id, QStringLiteral("claude.terminal"));
        QCOMPARE(m_launcher->preferredAgent().value().id, QStringLiteral("claude"));
        m_host->state.status->state = QStringLiteral("online");
        QVERIFY(!m_launcher->preferredTarget());

        m_launcher->setStartupTarget(QStringLiteral("codex.desktop"));
        QCOMPARE(m_launcher->startupTargetID(), Opt());
        m_launcher->setStartupTarget(QStringLiteral("claude.terminal"));
        QCOMPARE(makeLauncher()->startupTargetID(), Opt("claude.terminal"));
        QCOMPARE(m_launcher->startupTargets().size(), 1);
    }

    void autoLaunchOnStart()
    {
        m_host->state.hasService = false;
        m_host->state.canStart = false;
        m_launcher->autoLaunchOnStart();
        QCOMPARE(m_host->starts, 0);
        m_host->state.canStart = true;
        m_launcher->autoLaunchOnStart();
        QCOMPARE(m_host->starts, 1);
        QVERIFY(!m_launcher->isLaunching());

        // A start-up DeepSeek target that is not ready ends without a word.
        m_host->state.deepSeekDesktopInstalled = true;
        m_launcher->setStartupTarget(QStringLiteral("deepseek.desktop"));
        m_launcher->autoLaunchOnStart();
        QVERIFY(!m_launcher->isLaunching());
        QCOMPARE(m_launcher->error(), Opt());
        QVERIFY(m_host->opened.isEmpty());
    }

    void deepSeekGuidanceOpensInsteadOfTheApplication()
    {
        deepSeekDesktopReady(m_host->state);
        m_host->state.deepSeekPreparation.desktopGuidance =
            DeepSeekDesktopGuidance{QStringLiteral("/h"), false};
        int shown = 0;
        m_launcher->setShowDeepSeekDesktopGuidance([&shown] { ++shown; });
        m_launcher->launchPreferred(countFailure());
        QCOMPARE(shown, 1);
        QVERIFY(m_host->opened.isEmpty());
        QCOMPARE(m_failures, 0);
    }

    // At start-up the guidance waits for the user: nothing opens and nothing is shown.
    void deepSeekGuidanceIsNotShownAtStartUp()
    {
        deepSeekDesktopReady(m_host->state);
        m_host->state.deepSeekPreparation.desktopGuidance =
            DeepSeekDesktopGuidance{QStringLiteral("/h"), false};
        int shown = 0;
        m_launcher->setShowDeepSeekDesktopGuidance([&shown] { ++shown; });
        m_launcher->setStartupTarget(QStringLiteral("deepseek.desktop"));
        m_launcher->autoLaunchOnStart();
        QTRY_VERIFY(!m_launcher->isLaunching());
        QCOMPARE(shown, 0);
        QVERIFY(m_host->opened.isEmpty());
        QCOMPARE(m_launcher->error(), Opt());

        // The same target asked for later shows it.
        m_launcher->launch(
            AgentLaunchTarget{"deepseek.desktop", "完成 DeepSeek 连接", "DeepSeek · 桌面", true});
        QTRY_VERIFY(!m_launcher->isLaunching());
        QCOMPARE(shown, 1);
        QVERIFY(m_host->opened.isEmpty());
    }

    void showLauncher()
    {
        m_launcher->showLauncher();
        QCOMPARE(m_launcher->error(), Opt("这个 Veltrano 安装包中没有 Dock 启动器。"));
        QVERIFY(m_desktop->revealed.isEmpty());
        const QString helper = m_dir.filePath("Veltrano.app/Contents/Helpers/Veltrano 启动器.app");
        QVERIFY(QDir().mkpath(helper));
        m_launcher->setStartupTarget(std::nullopt); // clears the error
        QCOMPARE(m_launcher->error(), Opt());
        m_launcher->showLauncher();
        QCOMPARE(m_desktop->revealed, QStringList{helper});
    }

    void forwardsHostChanges()
    {
        QSignalSpy changes(m_launcher.get(), &AgentLaunchController::changed);
        Q_EMIT m_host->changed();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(m_host->installationRefreshes, 0);
        m_launcher->refreshInstalledAgents();
        QCOMPARE(changes.size(), 2);
        QCOMPARE(m_host->installationRefreshes, 1); // the host looks at the installation again
    }

    // With the real host controller: a tool installed after a read shows once the launcher is asked
    // to refresh, though no status pass or change came in between.
    void refreshFindsANewTool()
    {
        test::ControllerFixture fixture;
        const QByteArray path = qgetenv("PATH");
        const QByteArray home = qgetenv("HOME");
        const QString bin = fixture.directory.filePath(QStringLiteral("bin"));
        qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
        qputenv("HOME", QFile::encodeName(fixture.directory.filePath(QStringLiteral("home"))));
        qputenv("VELTRANO_APPLICATION_DIRS",
                QFile::encodeName(fixture.directory.filePath(QStringLiteral("apps"))));
        const auto controller = fixture.make();
        HostControllerLaunchHost host(*controller);
        AgentLaunchController launcher(host, *fixture.defaults, Bundle(m_dir.filePath("Veltrano.app")),
                                       fixture.clock);
        const auto targetIds = [&launcher] {
            QStringList ids;
            for (const DesktopAgent &agent : launcher.agents()) {
                for (const AgentLaunchTarget &target : agent.targets)
                    ids.append(target.id);
            }
            return ids;
        };
        QCOMPARE(targetIds(), QStringList());
        QDir().mkpath(bin);
        test::writeFile(bin + QStringLiteral("/claude"), "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(bin + QStringLiteral("/claude"), QFile::ReadOwner | QFile::ExeOwner);
        QCOMPARE(targetIds(), QStringList()); // kept between passes and changes
        launcher.refreshInstalledAgents();
        QCOMPARE(targetIds(), QStringList{QStringLiteral("claude.terminal")});
        qputenv("PATH", path);
        qputenv("HOME", home);
    }

    // With the real host controller and the stand-in service: at a signed-in start the
    // registration gives the service a new host token while Claude Code is being opened. The
    // launch waits for the service that follows and opens Claude Code there, without a failure.
    void claudeOpensOnTheServiceThatFollowsARestart()
    {
        test::ControllerFixture fixture;
        const QString scenario = fixture.directory.filePath(QStringLiteral("scenario.json"));
        const QString claudeLog = fixture.directory.filePath(QStringLiteral("claude.log"));
        const auto claudeBehaviour = [&](const QJsonObject &status) {
            const QJsonObject claude{{QStringLiteral("log"), claudeLog}, {QStringLiteral("status"), status}};
            test::writeFile(scenario,
                            QJsonDocument(QJsonObject{{QStringLiteral("claude"), claude}}).toJson());
        };
        claudeBehaviour({});
        qputenv("VELTRANO_STANDIN_SCENARIO", QFile::encodeName(scenario));
        qputenv("VELTRANO_TERMINAL",
                QFile::encodeName(test::dataPath(QStringLiteral("fakes/fake-terminal"))));
        qputenv("VELTRANO_FAKE_TERMINAL_LOG",
                QFile::encodeName(fixture.directory.filePath(QStringLiteral("terminal.log"))));
        qputenv("VELTRANO_FAKE_AGENT_LOG",
                QFile::encodeName(fixture.directory.filePath(QStringLiteral("agent.log"))));
        const auto unset = qScopeGuard([] {
            for (const char *name : {"VELTRANO_STANDIN_SCENARIO", "VELTRANO_TERMINAL",
                                     "VELTRANO_FAKE_TERMINAL_LOG", "VELTRANO_FAKE_AGENT_LOG"})
                qunsetenv(name);
        });
        const auto statusOnline = [&] {
            QFile status(fixture.data.status());
            return status.open(QIODevice::ReadOnly) && status.readAll().contains("\"online\"");
        };
        HostConfiguration configuration = test::boundConfiguration();
        configuration.claudeBin = test::dataPath(QStringLiteral("fakes/fake-agent"));
        fixture.writeConfiguration(configuration);
        const auto controller = fixture.make();
        controller->setAccountAccess(test::kAccount);
        controller->start();
        QVERIFY(
            QTest::qWaitFor([&] { return statusOnline() && !controller->claudeSetup().isBusy(); }, 60000));
        fixture.clock.advance(650ms); // the status pass reads it: Claude Code ready
        QCoreApplication::processEvents();
        QVERIFY(controller->canOpenClaude());

        // The status reply of the open is held while the new host token restarts the service.
        claudeBehaviour({{QStringLiteral("delayMs"), 2000}});
        QFile::remove(claudeLog);
        ObservedLaunchHost host(*controller);
        AgentLaunchController launcher(host, *fixture.defaults, Bundle(m_dir.filePath("Veltrano.app")),
                                       fixture.clock);
        const qint64 first = test::HostControllerParts::supervisor(*controller).pid();
        launcher.launch({"claude.terminal", "打开终端", "Claude Code · 终端", true});
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(claudeLog); }, 60000));
        claudeBehaviour({}); // later status commands answer at once
        controller->activateAccountDevice(test::kAccount, *configuration.hostId,
                                          QStringLiteral("host-token-2"));
        QVERIFY(QTest::qWaitFor([&] { return !host.outcomes.isEmpty(); }, 60000));
        QCOMPARE(host.outcomes, QList<OpenOutcome>{OpenOutcome::notYet});
        QVERIFY(launcher.isLaunching());
        QCOMPARE(launcher.error(), Opt());

        // The service that follows comes up, with its own Claude Code check, and reports Claude
        // Code ready; the launch opens it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return controller->hasService() && !controller->isStopping() &&
                       test::HostControllerParts::supervisor(*controller).pid() != first && statusOnline() &&
                       test::readFile(claudeLog).count('\n') >= 2 && !controller->claudeSetup().isBusy();
            },
            60000));
        for (int polls = 0; polls < 8 && host.opens < 2; ++polls) {
            fixture.clock.advance(250ms);
            QCoreApplication::processEvents();
        }
        QVERIFY(QTest::qWaitFor([&] { return !launcher.isLaunching(); }, 60000));
        QCOMPARE(host.outcomes, (QList<OpenOutcome>{OpenOutcome::notYet, OpenOutcome::opened}));
        QCOMPARE(launcher.error(), Opt());
        QCOMPARE(controller->problem(), Opt());
        QCOMPARE(controller->configuration().hostToken, Opt("host-token-2"));
        QVERIFY(QFile::exists(fixture.data.file(QStringLiteral("claude.command"))));
    }
};

QTEST_GUILESS_MAIN(AgentLaunchTest)
#include "tst_agent_launch.moc"
