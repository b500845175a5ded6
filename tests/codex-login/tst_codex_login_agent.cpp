// VeltranoCodexLogin run as a real process, as a normal user, against fake systemctl and
// loginctl and the stand-in runtime script.
#include "AgentFixture.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace veltrano;
using OptionalText = std::optional<QString>;
// Registers the optional text type so it can be a data column and a QFETCH type.
Q_DECLARE_METATYPE(OptionalText)

namespace {

// Configuration bodies that switch the local runtime on or off.
const QByteArray kOn = R"({"codexLocalRuntime": true})";
const QByteArray kOff = R"({"codexLocalRuntime": false})";

// Differs from the fixture's endpoint, so a test can tell another party's value from the agent's.
const QByteArray kAnotherValue = "ws+unix://localhost/x:/";

// What the test does before the pass under check.
enum class Before {
    nothing,
    preparedPass,
    preparedPassUnsetIgnored, // and the manager answers unset-environment without unsetting
    // The lock path is a symlink to a file that does not exist; the pass must fail and must not
    // create the target.
    symlinkedLock,
    // Without the display marker, the fake loginctl reports no session.
    noSession,
    noDesktop,
    handoffNotAllowed,
    // A hidden `.codex-login-<uuid>` file with partial contents must be gone after the next pass.
    staleOutputFile,       // one of a pass ended by force
    anotherValueMeanwhile, // set by another party once the owner file is written
    // Like anotherValueMeanwhile, but the value is exactly the endpoint the agent would set.
    endpointMeanwhile,
};
// The variable's expected value: the endpoint, as it was, another party's, or absent.
enum class Variable { endpoint, unchanged, another, absent };

} // namespace

// Both enums are data columns, so QFETCH needs them as metatypes.
Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(Variable)

class TestCodexLoginAgent : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // getuid() is 0 only for root, and the agent is expected to refuse to run as root.
        if (::getuid() == 0)
            QSKIP("the agent refuses root; run through the test user");
    }

    // Each row gives the preparation, the configuration (nullopt for no file), lines appended to
    // the manager's environment, the runtime scenario, the expected exit status, the recorded
    // state (nullopt for no status file), the expected variable, and whether the owner file must
    // exist afterwards.
    void pass_data()
    {
        QTest::addColumn<Before>("before");
        QTest::addColumn<std::optional<QByteArray>>("configuration");
        QTest::addColumn<QByteArray>("variables");
        QTest::addColumn<QByteArray>("runtime");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<OptionalText>("state");
        QTest::addColumn<Variable>("variable");
        QTest::addColumn<bool>("owned");

        // Most rows keep `"serve": false`; only the serving row passes `{}`.
        const QByteArray quiet = R"({"serve": false})";
        const std::optional<QByteArray> none;
        // The only row besides symlinkedLock with no status file, and pass() returns early for it
        // before any folder setup.
        QTest::newRow("no graphical session") << Before::noSession << std::optional(kOn) << QByteArray()
                                              << quiet << 1 << OptionalText() << Variable::absent << false;
        QTest::newRow("no configuration") << Before::nothing << none << QByteArray() << quiet << 0
                                          << OptionalText("disabled") << Variable::absent << false;
        QTest::newRow("switched off") << Before::nothing << std::optional(kOff) << QByteArray() << quiet << 0
                                      << OptionalText("disabled") << Variable::absent << false;
        // A lone `{` cannot be parsed, yet the pass ends as disabled with status 0, the same as no
        // configuration.
        QTest::newRow("unreadable configuration")
            << Before::nothing << std::optional(QByteArray("{")) << QByteArray() << quiet << 0
            << OptionalText("disabled") << Variable::absent << false;
        QTest::newRow("on and free") << Before::nothing << std::optional(kOn) << QByteArray() << quiet << 0
                                     << OptionalText("prepared") << Variable::endpoint << true;
        QTest::newRow("stand-in runtime serving")
            << Before::nothing << std::optional(kOn) << QByteArray() << QByteArray("{}") << 0
            << OptionalText("prepared") << Variable::endpoint << true;
        QTest::newRow("another value present")
            << Before::nothing << std::optional(kOn)
            << QByteArray("CODEX_APP_SERVER_WS_URL=ws+unix://localhost/x:/\n") << quiet << 0
            << OptionalText("conflict") << Variable::unchanged << false;
        // An empty value still counts: the variable's presence alone makes the state
        // customProfile.
        QTest::newRow("force cli empty")
            << Before::nothing << std::optional(kOn) << QByteArray("CODEX_APP_SERVER_FORCE_CLI=\n") << quiet
            << 0 << OptionalText("customProfile") << Variable::absent << false;
        QTest::newRow("another codex home")
            << Before::nothing << std::optional(kOn) << QByteArray("CODEX_HOME=/elsewhere\n") << quiet << 0
            << OptionalText("customProfile") << Variable::absent << false;
        QTest::newRow("runtime reports another home")
            << Before::nothing << std::optional(kOn) << QByteArray()
            << QByteArray(R"({"serve": false, "codexHome": "/x"})") << 0 << OptionalText("customProfile")
            << Variable::absent << false;
        QTest::newRow("runtime not running") << Before::nothing << std::optional(kOn) << QByteArray()
                                             << QByteArray(R"({"serve": false, "running": false})") << 0
                                             << OptionalText("unavailable") << Variable::absent << false;
        // Unreadable runtime output is the one runtime case of the first group that exits 1.
        QTest::newRow("runtime prints garbage") << Before::nothing << std::optional(kOn) << QByteArray()
                                                << QByteArray(R"({"serve": false, "output": "garbage"})") << 1
                                                << OptionalText("unavailable") << Variable::absent << false;
        QTest::newRow("socket outside the codex home")
            << Before::nothing << std::optional(kOn) << QByteArray()
            << QByteArray(R"({"serve": false, "socketPath": "/tmp/other.sock"})") << 0
            << OptionalText("unavailable") << Variable::absent << false;
        // `@ROOT@` becomes the fixture folder in pass(), pointing `codexBin` at a file without
        // execute permission.
        QTest::newRow("codex tool not executable")
            << Before::nothing
            << std::optional(QByteArray(R"({"codexLocalRuntime": true, "codexBin": "@ROOT@/plain-file"})"))
            << QByteArray() << quiet << 0 << OptionalText("unavailable") << Variable::absent << false;
        QTest::newRow("no desktop application")
            << Before::noDesktop << std::optional(kOn) << QByteArray() << quiet << 0
            << OptionalText("missingDesktop") << Variable::absent << false;
        QTest::newRow("hand-off not allowed by the bundle")
            << Before::handoffNotAllowed << std::optional(kOn) << QByteArray() << quiet << 0
            << OptionalText("desktopUnverified") << Variable::absent << false;
        // After a prepared pass, a failing runtime ends with status 1, no variable and no owner
        // file, so the earlier claim is withdrawn.
        QTest::newRow("runtime failing after a prepared pass")
            << Before::preparedPass << std::optional(kOn) << QByteArray()
            << QByteArray(R"({"serve": false, "exitCode": 3})") << 1 << OptionalText("unavailable")
            << Variable::absent << false;
        QTest::newRow("switched off after a prepared pass")
            << Before::preparedPass << std::optional(kOff) << QByteArray() << quiet << 0
            << OptionalText("disabled") << Variable::absent << false;
        QTest::newRow("prepared again keeps the owner file")
            << Before::preparedPass << std::optional(kOn) << QByteArray() << quiet << 0
            << OptionalText("prepared") << Variable::endpoint << true;
        // The conflicting line comes after a 70000-byte value, so the agent must read that far
        // into the listing to find it.
        QTest::newRow("another value listed after a large environment")
            << Before::nothing << std::optional(kOn)
            << "PADDING=" + QByteArray(70000, 'x') + "\nCODEX_APP_SERVER_WS_URL=" + kAnotherValue + "\n"
            << quiet << 0 << OptionalText("conflict") << Variable::unchanged << false;
        // A single line of 1100000 bytes makes the pass give up with status 1 and leave the
        // environment exactly as it was.
        QTest::newRow("listing longer than the reader takes")
            << Before::nothing << std::optional(kOn) << "PADDING=" + QByteArray(1100000, 'x') + "\n"
            << quiet << 1 << OptionalText("unavailable") << Variable::unchanged << false;
        QTest::newRow("another value set while the owner file is written")
            << Before::anotherValueMeanwhile << std::optional(kOn) << QByteArray() << quiet << 0
            << OptionalText("conflict") << Variable::another << false;
        // The value matches, so the state is prepared, but no owner file remains because the agent
        // did not set it itself.
        QTest::newRow("the endpoint set while the owner file is written")
            << Before::endpointMeanwhile << std::optional(kOn) << QByteArray() << quiet << 0
            << OptionalText("prepared") << Variable::endpoint << false;
        // The previous value survives the ignored unset, so the pass reports unavailable with
        // status 1 and keeps the owner file.
        QTest::newRow("switched off, the unset ignored")
            << Before::preparedPassUnsetIgnored << std::optional(kOff) << QByteArray() << quiet << 1
            << OptionalText("unavailable") << Variable::endpoint << true;
        QTest::newRow("output file left by a pass ended by force")
            << Before::staleOutputFile << std::optional(kOff) << QByteArray() << quiet << 0
            << OptionalText("disabled") << Variable::absent << false;
        // Exit 1 with no status file: the pass stops before recording anything.
        QTest::newRow("symlinked lock") << Before::symlinkedLock << std::optional(kOn) << QByteArray()
                                        << quiet << 1 << OptionalText() << Variable::absent << false;
    }
    void pass()
    {
        QFETCH(Before, before);
        QFETCH(std::optional<QByteArray>, configuration);
        QFETCH(QByteArray, variables);
        QFETCH(QByteArray, runtime);
        QFETCH(int, exitStatus);
        QFETCH(OptionalText, state);
        QFETCH(Variable, variable);
        QFETCH(bool, owned);

        // Each row gets a fresh temporary tree, so rows never see one another's files.
        test::AgentFixture fixture;

        switch (before) {
        case Before::preparedPass:
        case Before::preparedPassUnsetIgnored:
            // A first pass must succeed and claim the variable before the row's own pass can test
            // what follows it.
            fixture.setConfiguration(kOn);
            QCOMPARE(fixture.run(), 0);
            QCOMPARE(fixture.recordedState(), OptionalText("prepared"));
            QVERIFY(QFile::exists(fixture.dataFile(QStringLiteral("codex-login-owner.json"))));
            // Set after the first pass, so the ignored unset affects only the pass under test.
            fixture.setIgnoresUnset(before == Before::preparedPassUnsetIgnored);
            break;
        case Before::staleOutputFile:
            QVERIFY(QDir().mkpath(fixture.data()));
            // Named like the agent's own output files, so leftoverProblems() would flag it if the
            // pass did not remove it.
            test::writeFile(fixture.dataFile(QStringLiteral(".codex-login-") +
                                             QUuid::createUuid().toString(QUuid::WithoutBraces)),
                            "half");
            break;
        case Before::anotherValueMeanwhile:
            fixture.setOnceOwned("CODEX_APP_SERVER_WS_URL=" + kAnotherValue + "\n");
            break;
        case Before::endpointMeanwhile:
            fixture.setOnceOwned("CODEX_APP_SERVER_WS_URL=" + fixture.endpoint().toUtf8() + "\n");
            break;
        case Before::symlinkedLock:
            QVERIFY(QDir().mkpath(fixture.data()));
            // Only the link is made; its target is left absent on purpose.
            QVERIFY(QFile::link(fixture.root() + QStringLiteral("/target"),
                                fixture.dataFile(QStringLiteral("codex-login.lock"))));
            break;
        case Before::noSession: fixture.setGraphicalSession(false); break;
        case Before::noDesktop: fixture.removeDesktop(); break;
        case Before::handoffNotAllowed: fixture.setHandoffAllowed(false); break;
        case Before::nothing: break;
        }
        // With no session, the agent must not even create the data folder.
        if (before == Before::noSession) {
            QCOMPARE(fixture.run(), exitStatus);
            QVERIFY(!QFileInfo::exists(fixture.data()));
            return;
        }
        // "@ROOT@" stands for the fixture's folder, which holds a file nobody may execute.
        test::writeFile(fixture.root() + QStringLiteral("/plain-file"), "#!/bin/sh\n");
        // Replaced in the local copy, so the row's data stays unchanged for a rerun.
        if (configuration)
            configuration->replace("@ROOT@", QFile::encodeName(fixture.root()));
        fixture.setConfiguration(configuration);
        // The fixture's HOME line plus the row's extra lines, kept so the unchanged case can
        // compare byte for byte.
        const QByteArray initial = fixture.variables() + variables;
        fixture.setVariables(initial);
        fixture.setScenario(runtime);

        QCOMPARE(fixture.run(), exitStatus);
        // On failure, prints the recorded state or `none`.
        QVERIFY2(fixture.recordedState() == state,
                 qPrintable(fixture.recordedState().value_or(QStringLiteral("none"))));
        const QString problems = fixture.leftoverProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(QFile::exists(fixture.dataFile(QStringLiteral("codex-login-owner.json"))), owned);
        switch (variable) {
        case Variable::endpoint:
            QCOMPARE(fixture.variable(QStringLiteral("CODEX_APP_SERVER_WS_URL")),
                     OptionalText(fixture.endpoint()));
            break;
        case Variable::unchanged: QCOMPARE(fixture.variables(), initial); break;
        case Variable::another:
            QCOMPARE(fixture.variable(QStringLiteral("CODEX_APP_SERVER_WS_URL")),
                     OptionalText(QString::fromUtf8(kAnotherValue)));
            break;
        case Variable::absent:
            QCOMPARE(fixture.variable(QStringLiteral("CODEX_APP_SERVER_WS_URL")), OptionalText());
            break;
        }
        // Proves the agent never followed the symlink to create the file.
        if (before == Before::symlinkedLock)
            QVERIFY(!QFileInfo::exists(fixture.root() + QStringLiteral("/target")));
    }

    // SIGTERM in the middle of a pass (the application quitting while the agent runs) waits for the
    // pass: it runs to its end, its child's output file goes, and the exit says it completed.
    void terminationWaitsForThePass()
    {
        // This test and the next two start the agent themselves, so they can act while it runs.
        test::AgentFixture fixture;
        fixture.setConfiguration(kOn);
        // Every `systemctl` call now blocks, so the agent stalls at its first manager call.
        fixture.setHeld(true);
        ChildProcess agent(SystemClock::instance());
        const auto started = agent.start(fixture.command(), {});
        QVERIFY(test::finishes(started));
        // Waits up to 30 s for `held`, which proves a call is blocked mid-pass.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.isHolding(), 30000);
        // The agent's temporary output file exists at this point, so leftoverProblems() names it.
        QVERIFY(fixture.leftoverProblems().contains(QStringLiteral(".codex-login-"))); // mid-pass

        // A negative pid sends the signal to the whole process group, which works here only if the
        // agent's group id equals its pid.
        QCOMPARE(::kill(-pid_t(agent.pid()), SIGTERM), 0);
        // The hold is released only after the signal, so the signal arrives while the pass is
        // still blocked.
        fixture.setHeld(false);
        const ChildExit exit = test::await(agent.finished({}));
        // Casting to int lets QCOMPARE print the kind if it differs.
        QCOMPARE(int(exit.kind), int(ChildExit::Kind::exited));
        QCOMPARE(exit.code, 0);
        QCOMPARE(fixture.recordedState(), OptionalText("prepared"));
        QCOMPARE(fixture.variable(QStringLiteral("CODEX_APP_SERVER_WS_URL")),
                 OptionalText(fixture.endpoint()));
        const QString problems = fixture.leftoverProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // The configuration is read again once the runtime has answered: the hand-off switched off
    // while the runtime works makes the pass unavailable (not disabled), and nothing is claimed.
    void switchedOffDuringTheRuntime()
    {
        test::AgentFixture fixture;
        fixture.setConfiguration(kOn);
        // The runtime waits before answering, which leaves time to change the configuration.
        fixture.setRuntimeHeld(true);
        ChildProcess agent(SystemClock::instance());
        const auto started = agent.start(fixture.command(), {});
        QVERIFY(test::finishes(started));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.isRuntimeHolding(), 30000);

        // Switched off while the runtime is held, so only a second read of the configuration can
        // notice it.
        fixture.setConfiguration(kOff);
        fixture.setRuntimeHeld(false);
        const ChildExit exit = test::await(agent.finished({}));
        // Succeeds even though the state is unavailable, unlike the runtime failures in pass()
        // that exit 1.
        QVERIFY(exit.succeeded());
        QCOMPARE(fixture.recordedState(), OptionalText("unavailable"));
        QCOMPARE(fixture.variable(QStringLiteral("CODEX_APP_SERVER_WS_URL")), OptionalText());
        QVERIFY(!QFile::exists(fixture.dataFile(QStringLiteral("codex-login-owner.json"))));
        const QString problems = fixture.leftoverProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // A second run waits at the lock that another pass holds, then completes a pass of its own.
    void waitsForTheLock()
    {
        test::AgentFixture fixture;
        // setConfiguration also creates the data folder, which the open below needs.
        fixture.setConfiguration(kOff);
        const QString lockPath = fixture.dataFile(QStringLiteral("codex-login.lock"));
        // Created with mode 0600 so the lock passes the mode check in leftoverProblems()
        // afterwards.
        const int lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        // An exclusive flock held by the test keeps the agent's own lock request waiting.
        QCOMPARE(::flock(lock, LOCK_EX), 0);

        ChildProcess agent(SystemClock::instance());
        const auto started = agent.start(fixture.command(), {});
        QVERIFY(test::finishes(started));
        // The line `/proc/locks` shows for a blocked flock waiter. The trailing space stops pid 12
        // from matching pid 123.
        const QByteArray waiting = "-> FLOCK  ADVISORY  WRITE " + QByteArray::number(agent.pid()) + ' ';
        QTRY_VERIFY_WITH_TIMEOUT(test::readFile(QStringLiteral("/proc/locks")).contains(waiting), 20000);
        // No status file yet proves the agent does nothing before it holds the lock.
        QVERIFY(!fixture.recordedState());

        ::close(lock);
        // Closing the only descriptor released the flock, so the agent can now finish.
        const ChildExit exit = test::await(agent.finished({}));
        QVERIFY(exit.succeeded());
        QCOMPARE(fixture.recordedState(), OptionalText("disabled"));
        const QString problems = fixture.leftoverProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

// The test needs no GUI, so no GUI application object is created.
QTEST_GUILESS_MAIN(TestCodexLoginAgent)
#include "tst_codex_login_agent.moc"
