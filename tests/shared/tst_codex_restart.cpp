/*
 * Restarts of the desktop app run against a Simulation: a bundle written to a temporary directory,
 * with fake processes, registry, code signature, workspace and a counting fake clock, all joined
 * through CodexDesktopServices. The restart test picks a Scenario, seeds processes and hooks, then
 * advances the fake clock in 50 ms steps for at most 60 s, letting a hook change the world by
 * elapsed time. Once the task is ready, the test checks the outcome, the checking callbacks, quit
 * requests and opens, and that nothing still sleeps. Further tests cover how other users'
 * instances and root callers affect connection and matches, and pin each failure's message.
 */
#include "platform/Errors.h"
#include "shared/CodexDesktopInstallation.h"
#include "shared/CodexLoginState.h"
#include "support/FakeApplicationServices.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include <sys/stat.h>
#include <utime.h>

using namespace veltrano;
using namespace std::chrono_literals;
using Reason = CodexDesktopInstallation::RestartFailure::Reason;
using Connection = CodexDesktopConnection;
Q_DECLARE_METATYPE(veltrano::CodexDesktopConnection)

namespace {

// Each value names one setup in restart's switch and one row of restart_data.
enum class Scenario {
    alreadyConnected,
    configuredThenConnected,
    configuredNeverConnects,
    configuredInstanceQuits,
    restartAndConnect,
    quitRefused,
    quitTimedOut,
    secondInstanceDuringQuit,
    twoInstances,
    variableMissing,
    variableChangedAfterQuit,
    notRunningMayNotReopen,
    notRunningReopens,
    reopenFails,
    guestCheckFails,
    replacedDuringQuit,
    stopsBeingCurrent,
    cancelledWhileWaiting,
    asRoot,
    asEffectiveRoot,
    onlyAnotherUsersInstance,
    anotherUsersInstanceBesideOurs,
};

// The fake clock, counting the sleeps asked of it by their length.
class CountingClock final : public Clock {
public:
    // The fake clock the test advances; now and sleep delegate to it.
    test::FakeClock clock;
    // Sleep requests per duration. The polling checks at the end of restart compare these counts.
    std::map<Duration, int> sleeps;

    Instant now() const override { return clock.now(); }
    QCoro::Task<void> sleep(Duration duration, std::stop_token token) override
    {
        // Counted before delegating, so a sleep that is cut short still counts.
        ++sleeps[duration];
        return clock.sleep(duration, std::move(token));
    }
};

// -1: success; -2: cancelled; otherwise a Reason.
constexpr int kSuccess = -1;
// A third value, -3, marks a failure whose message differs from its reason's description; no row
// expects it.
constexpr int kCancelled = -2;

// Reads how a finished task ended (awaiting a ready task completes at once).
QCoro::Task<void> outcomeOf(QCoro::Task<void> &task, int &result)
{
    try {
        co_await task;
        result = kSuccess;
    } catch (const CodexDesktopInstallation::RestartFailure &failure) {
        // A failure counts as its reason only when its message equals that reason's description,
        // so every failure row also checks its text.
        result = failure.message() == CodexDesktopInstallation::RestartFailure::description(failure.reason())
                     ? int(failure.reason())
                     : -3;
    } catch (const Cancelled &) {
        result = kCancelled;
    }
}

// A Codex bundle on disk with simulated processes, workspace and signature around it.
struct Simulation {
    QTemporaryDir dir;
    QString bundle = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/Codex.app");
    QString executable = bundle + QStringLiteral("/Contents/MacOS/Codex");
    QString home = QStringLiteral("/home/u");
    QString socket = home + QStringLiteral("/.codex/app-server-control/app-server-control.sock");
    // The endpoint is derived from the socket and the Codex home by the login-state code, then
    // dereferenced, so setup relies on it having a value.
    QString endpoint = *CodexLoginState::endpoint(socket, home + QStringLiteral("/.codex"));
    CountingClock clock;
    test::FakeProcessInspection processes;
    test::FakeApplicationRegistry registry;
    test::FakeCodeSignature signature;
    // The workspace is handed the same process table that the installation inspects.
    test::FakeWorkspace workspace{processes};
    // the endpoint variable of the user's session
    std::optional<QString> variable = endpoint;
    CodexDesktopServices services;

    Simulation()
    {
        // Writes the Info.plist with identifier, executable name and versions, plus an executable
        // script with owner-only permissions. isValid checks both the directory and the executable
        // bit.
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        test::writeInfoPlist(bundle,
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.openai.codex")},
                              {QStringLiteral("CFBundleExecutable"), QStringLiteral("Codex")},
                              {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("26.1201.41126")},
                              {QStringLiteral("CFBundleVersion"), QStringLiteral("33981")}});
        test::writeFile(executable, "#!/bin/sh\n");
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The registry answers with this bundle, which locate relies on to find the installation.
        registry.path = bundle;
        services.registry = &registry;
        services.processes = &processes;
        services.signature = &signature;
        services.workspace = &workspace;
        services.clock = &clock;
        services.home = home;
        // Reads variable at each call, so scenarios that reset or change it after setup are seen
        // by the restart.
        services.launchEndpoint = [this](std::stop_token) -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> value =
                variable; // a copy: the lambda may be gone after a suspension
            co_return value;
        };
    }

    bool isValid() const { return dir.isValid() && QFileInfo(executable).isExecutable(); }

    // An instance of ours, started with or without the endpoint, connected or not.
    test::FakeProcess instance(bool configured, bool connected) const
    {
        // The process runs as the caller, with the full executable path as its only argument and
        // only HOME and PATH set, which the connection test judges as requiresRestart. Adding the
        // endpoint makes it configured, and a socket peer makes it connected.
        test::FakeProcess process;
        process.uid = processes.caller;
        process.executable = executable;
        process.startup.arguments = {QFile::encodeName(executable)};
        process.startup.environment = {"HOME=" + home.toUtf8(), "PATH=/usr/bin"};
        if (configured)
            process.startup.environment.append("CODEX_APP_SERVER_WS_URL=" + endpoint.toUtf8());
        if (connected)
            process.socketPeers = {socket.toUtf8()};
        return process;
    }

    // Another user's connected instance of the same installation.
    test::FakeProcess anotherUsersInstance() const
    {
        // Configured and connected, yet its uid is one above the caller's, so it is not counted as
        // ours.
        test::FakeProcess process = instance(true, true);
        process.uid = processes.caller + 1;
        return process;
    }
};

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestCodexRestart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void restart_data()
    {
        // outcome is kSuccess, kCancelled or a Reason cast to int. checkingCalls counts calls of
        // the first callback given to restart, quitRequests the workspace's terminate requests,
        // and opens the workspace's opens.
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("checkingCalls");
        QTest::addColumn<int>("quitRequests");
        QTest::addColumn<int>("opens");
        QTest::newRow("already connected") << Scenario::alreadyConnected << kSuccess << 0 << 0 << 0;
        QTest::newRow("configured, then connected")
            << Scenario::configuredThenConnected << kSuccess << 1 << 0 << 0;
        QTest::newRow("configured, never connects")
            << Scenario::configuredNeverConnects << int(Reason::connectionNotConfirmed) << 1 << 0 << 0;
        QTest::newRow("configured instance quits")
            << Scenario::configuredInstanceQuits << int(Reason::couldNotReopen) << 1 << 0 << 0;
        // An unconfigured instance is quit once and reopened once, and the checking callback fires
        // once.
        QTest::newRow("needs restart: quit, reopen, connected")
            << Scenario::restartAndConnect << kSuccess << 1 << 1 << 1;
        QTest::newRow("quit refused") << Scenario::quitRefused << int(Reason::quitRejected) << 0 << 1 << 0;
        QTest::newRow("quit times out") << Scenario::quitTimedOut << int(Reason::quitTimedOut) << 0 << 1 << 0;
        QTest::newRow("a second instance appears")
            << Scenario::secondInstanceDuringQuit << int(Reason::unavailable) << 0 << 1 << 0;
        QTest::newRow("two instances") << Scenario::twoInstances << int(Reason::unavailable) << 0 << 0 << 0;
        QTest::newRow("variable missing")
            << Scenario::variableMissing << int(Reason::unavailable) << 0 << 0 << 0;
        // The endpoint changes after termination, so the restart gives couldNotReopen without
        // opening anything.
        QTest::newRow("variable changed after quit")
            << Scenario::variableChangedAfterQuit << int(Reason::couldNotReopen) << 0 << 1 << 0;
        QTest::newRow("not running, may not reopen")
            << Scenario::notRunningMayNotReopen << int(Reason::unavailable) << 0 << 0 << 0;
        QTest::newRow("not running, reopens") << Scenario::notRunningReopens << kSuccess << 1 << 0 << 1;
        QTest::newRow("reopen fails") << Scenario::reopenFails << int(Reason::couldNotReopen) << 0 << 1 << 1;
        QTest::newRow("process fails the guest check")
            << Scenario::guestCheckFails << int(Reason::unavailable) << 0 << 0 << 0;
        QTest::newRow("replaced on disk while quitting")
            << Scenario::replacedDuringQuit << int(Reason::unavailable) << 0 << 1 << 0;
        QTest::newRow("no longer current while waiting")
            << Scenario::stopsBeingCurrent << int(Reason::unavailable) << 1 << 0 << 0;
        QTest::newRow("cancelled while waiting")
            << Scenario::cancelledWhileWaiting << kCancelled << 1 << 0 << 0;
        QTest::newRow("as root") << Scenario::asRoot << int(Reason::unavailable) << 0 << 0 << 0;
        QTest::newRow("as effective root")
            << Scenario::asEffectiveRoot << int(Reason::unavailable) << 0 << 0 << 0;
        // The other user's instance is not quit; the app is opened once as if none were running.
        QTest::newRow("only another user's instance")
            << Scenario::onlyAnotherUsersInstance << kSuccess << 1 << 0 << 1;
        QTest::newRow("another user's instance beside ours")
            << Scenario::anotherUsersInstanceBesideOurs << kSuccess << 1 << 1 << 1;
    }

    void restart()
    {
        QFETCH(Scenario, scenario);
        QFETCH(int, outcome);
        QFETCH(int, checkingCalls);
        QFETCH(int, quitRequests);
        QFETCH(int, opens);

        Simulation simulation;
        QVERIFY(simulation.isValid());
        CountingClock &counting = simulation.clock;
        test::FakeClock &clock = counting.clock;
        test::FakeProcessInspection &processes = simulation.processes;
        test::FakeCodeSignature &signature = simulation.signature;
        test::FakeWorkspace &workspace = simulation.workspace;
        std::optional<QString> &variable = simulation.variable;
        const QString &executable = simulation.executable;
        const QString &endpoint = simulation.endpoint;
        const auto instance = [&](bool configured, bool connected) {
            return simulation.instance(configured, connected);
        };
        // Marks every fake process as connected to the socket, including ones opened during the
        // restart.
        const auto connectAll = [&] {
            for (auto &[pid, process] : processes.processes)
                process.socketPeers = {simulation.socket.toUtf8()};
        };
        const auto anotherUsers = [&] { return simulation.anotherUsersInstance(); };

        // mayReopen goes to restart as is. current is read back through the last callback, and
        // some scenarios clear it mid-wait.
        bool mayReopen = true;
        bool current = true;
        // what happens while the restart waits, by elapsed fake time
        std::function<void(Duration)> during = [](Duration) {};
        // By default an opened instance starts configured but unconnected, so a scenario must
        // connect it through its hook to reach success.
        workspace.onOpen = [&] { return std::optional<test::FakeProcess>(instance(true, false)); };

        switch (scenario) {
        case Scenario::alreadyConnected: processes.add(instance(true, true)); break;
        case Scenario::configuredThenConnected:
            processes.add(instance(true, false));
            during = [&](Duration t) {
                if (t >= 2s)
                    connectAll();
            };
            break;
        case Scenario::configuredNeverConnects: processes.add(instance(true, false)); break;
        // The configured instance disappears at 1 s. With opens at 0, the restart ends in
        // couldNotReopen without opening anything.
        case Scenario::configuredInstanceQuits: {
            const pid_t pid = processes.add(instance(true, false));
            during = [&, pid](Duration t) {
                if (t >= 1s)
                    processes.remove(pid);
            };
            break;
        }
        case Scenario::restartAndConnect:
            processes.add(instance(false, false));
            during = [&](Duration t) {
                if (t >= 3s)
                    connectAll();
            };
            break;
        case Scenario::quitRefused:
            processes.add(instance(false, false));
            workspace.quit = test::FakeWorkspace::Quit::refuses;
            break;
        case Scenario::quitTimedOut:
            processes.add(instance(false, false));
            workspace.quit = test::FakeWorkspace::Quit::ignores;
            break;
        case Scenario::secondInstanceDuringQuit:
            processes.add(instance(false, false));
            // A second unconfigured instance appears as soon as termination is requested, which
            // gives unavailable after one quit and no open.
            workspace.onTerminate = [&](const RunningApplication &) {
                processes.add(instance(false, false));
            };
            break;
        case Scenario::twoInstances:
            processes.add(instance(false, false));
            processes.add(instance(false, false));
            break;
        case Scenario::variableMissing:
            processes.add(instance(false, false));
            variable.reset();
            break;
        case Scenario::variableChangedAfterQuit:
            processes.add(instance(false, false));
            workspace.onTerminate = [&](const RunningApplication &) { variable = QStringLiteral("other"); };
            break;
        case Scenario::notRunningMayNotReopen: mayReopen = false; break;
        case Scenario::notRunningReopens:
            during = [&](Duration t) {
                if (t >= 1s)
                    connectAll();
            };
            break;
        case Scenario::reopenFails:
            processes.add(instance(false, false));
            // Opening yields no process, so couldNotReopen follows one open.
            workspace.onOpen = [] { return std::optional<test::FakeProcess>(); };
            break;
        case Scenario::guestCheckFails:
            processes.add(instance(false, false));
            // A failed guest verdict from the signature stops the restart before any quit.
            signature.guestVerdict = false;
            break;
        case Scenario::replacedDuringQuit:
            processes.add(instance(false, false));
            workspace.quit = test::FakeWorkspace::Quit::ignores;
            during = [&](Duration t) {
                // during runs at each 50 ms multiple, so this window matches only t = 1 s and the
                // executable's times are set to 1000 once. Because the quit is ignored, the change
                // on disk, not the timeout, leads to unavailable.
                if (t >= 1s && t < 1s + 50ms) {
                    const utimbuf times{1000, 1000};
                    ::utime(QFile::encodeName(executable).constData(), &times);
                }
            };
            break;
        case Scenario::stopsBeingCurrent:
            processes.add(instance(true, false));
            during = [&](Duration t) {
                if (t >= 1s)
                    current = false;
            };
            break;
        case Scenario::cancelledWhileWaiting: processes.add(instance(true, false)); break;
        // No instance is added. With both caller uids, or only the effective one, at 0, the
        // restart reports unavailable with no callbacks, quits or opens.
        case Scenario::asRoot:
            processes.caller = 0;
            processes.effectiveCaller = 0;
            break;
        case Scenario::asEffectiveRoot: processes.effectiveCaller = 0; break;
        case Scenario::onlyAnotherUsersInstance:
            // Only another user's connected instance exists. connectAll at 1 s also connects the
            // instance the restart opens.
            processes.add(anotherUsers());
            during = [&](Duration t) {
                if (t >= 1s)
                    connectAll();
            };
            break;
        case Scenario::anotherUsersInstanceBesideOurs:
            processes.add(anotherUsers());
            // Only our unconfigured instance is quit, while the other user's is left running.
            processes.add(instance(false, false));
            during = [&](Duration t) {
                if (t >= 1s)
                    connectAll();
            };
            break;
        }

        const auto installation = CodexDesktopInstallation::locate(simulation.services);
        QVERIFY(installation);
        int checking = 0;
        std::stop_source stop;
        // The arguments are the endpoint, an empty optional, the reopen permission, the stop
        // token, the checking callback and the callback reporting current.
        auto task = installation->restart(
            endpoint, std::nullopt, mayReopen, stop.get_token(), [&] { ++checking; },
            [&] { return current; });
        Duration elapsed{};
        // The 60 s cap ends a task that never finishes, and the QVERIFY below then fails. Each
        // step may first request a stop, then advances the clock, and only then runs the hook with
        // the new elapsed time.
        while (!task.isReady() && elapsed < 60s) {
            if (scenario == Scenario::cancelledWhileWaiting && elapsed >= 1s)
                stop.request_stop();
            clock.advance(50ms);
            elapsed += 50ms;
            during(elapsed);
        }
        QVERIFY(task.isReady());

        int result = kSuccess;
        // The task is already ready, so outcomeOf runs to its end here without being awaited.
        outcomeOf(task, result);
        QCOMPARE(result, outcome);
        QCOMPARE(checking, checkingCalls);
        QCOMPARE(workspace.terminateRequests, quitRequests);
        QCOMPARE(workspace.opens, opens);
        // No sleep may be left pending once the task has ended.
        QCOMPARE(clock.sleepers(), 0);
        // polls every 0.3 s for 15 s, every 0.15 s for 20 s: the sleeps before the last look
        if (scenario == Scenario::configuredNeverConnects) {
            // 50 sleeps of 300 ms make exactly 15 s, and the loop's 50 ms steps leave up to 350 ms
            // of slack.
            QVERIFY(elapsed >= 15s && elapsed <= 15s + 350ms);
            QCOMPARE(counting.sleeps, (std::map<Duration, int>{{300ms, 50}}));
        }
        if (scenario == Scenario::quitTimedOut) {
            QVERIFY(elapsed >= 20s && elapsed <= 20s + 200ms);
            // 134 sleeps of 150 ms make 20.1 s, just past the 20 s limit, which fits inside the
            // 200 ms allowed.
            QCOMPARE(counting.sleeps, (std::map<Duration, int>{{150ms, 134}}));
        }
    }

    // Other users' instances are not ours to count; as root nothing can be judged.
    void connection_data()
    {
        // ours adds an unconfigured instance of the caller, with oursRealUid as its real uid.
        // theirs adds another user's connected instance.
        QTest::addColumn<bool>("ours");
        QTest::addColumn<uid_t>("oursRealUid");
        QTest::addColumn<bool>("theirs");
        QTest::addColumn<uid_t>("caller");
        QTest::addColumn<uid_t>("effectiveCaller");
        QTest::addColumn<Connection>("expected");
        QTest::newRow("ours alone") << true << uid_t(1000) << false << uid_t(1000) << uid_t(1000)
                                    << Connection::requiresRestart;
        QTest::newRow("another user's beside ours")
            << true << uid_t(1000) << true << uid_t(1000) << uid_t(1000) << Connection::requiresRestart;
        QTest::newRow("only another user's")
            << false << uid_t(1000) << true << uid_t(1000) << uid_t(1000) << Connection::notRunning;
        // Our instance under another real uid is treated as not running rather than unknown; only
        // root callers give unknown.
        QTest::newRow("ours run by another real user")
            << true << uid_t(1001) << false << uid_t(1000) << uid_t(1000) << Connection::notRunning;
        QTest::newRow("as root") << true << uid_t(0) << false << uid_t(0) << uid_t(0) << Connection::unknown;
        QTest::newRow("as effective root")
            << true << uid_t(1000) << false << uid_t(1000) << uid_t(0) << Connection::unknown;
    }
    void connection()
    {
        QFETCH(bool, ours);
        QFETCH(uid_t, oursRealUid);
        QFETCH(bool, theirs);
        QFETCH(uid_t, caller);
        QFETCH(uid_t, effectiveCaller);
        QFETCH(Connection, expected);
        Simulation simulation;
        QVERIFY(simulation.isValid());
        simulation.processes.caller = caller;
        simulation.processes.effectiveCaller = effectiveCaller;
        if (theirs)
            simulation.processes.add(simulation.anotherUsersInstance());
        pid_t oursPid = 0;
        if (ours) {
            test::FakeProcess process = simulation.instance(false, false);
            // Only the real uid varies; the uid stays the caller's, set by instance.
            process.realUid = oursRealUid;
            oursPid = simulation.processes.add(process);
        }
        const auto installation = CodexDesktopInstallation::locate(simulation.services);
        QVERIFY(installation);
        QCOMPARE(installation->connection(simulation.endpoint, std::nullopt), expected);
        // only an instance of ours that is judged matches, whatever the listing answered
        for (const auto &[pid, process] : simulation.processes.processes) {
            // Each process is offered with the installation's own identifier and bundle path, so
            // only the judgement of the process itself separates them.
            const RunningApplication application{pid, CodexDesktopInstallation::identifier, simulation.bundle,
                                                 process.executable, process.startTime};
            QCOMPARE(installation->matches(application),
                     pid == oursPid && expected == Connection::requiresRestart);
        }
    }

    void failureTexts()
    {
        using F = CodexDesktopInstallation::RestartFailure;
        // Each reason has a fixed user-facing message, and outcomeOf relies on message matching
        // description.
        QCOMPARE(F(Reason::unavailable).message(), QStringLiteral("Codex 或本机连接已变化。"));
        QCOMPARE(F(Reason::quitRejected).message(), QStringLiteral("Codex 未接受退出请求。"));
        QCOMPARE(F(Reason::quitTimedOut).message(), QStringLiteral("Codex 未在预期时间内退出。"));
        QCOMPARE(F(Reason::couldNotReopen).message(), QStringLiteral("Codex 已退出，暂时无法重新打开。"));
        QCOMPARE(F(Reason::connectionNotConfirmed).message(),
                 QStringLiteral("Codex 已打开，但暂未确认桌面连接。"));
    }
};

QTEST_GUILESS_MAIN(TestCodexRestart)
#include "tst_codex_restart.moc"
