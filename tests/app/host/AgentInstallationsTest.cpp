/*
 * Checks how HostController finds installed agent tools and desktop applications, using real files
 * in the fixture's temporary directory. init points PATH, HOME, VELTRANO_APPLICATION_DIRS and the
 * scenario file at that directory before controller() builds a fresh controller from a written
 * configuration. Each test lays out files with install() and reads installations(). The record
 * must agree with the separate checks, be kept between reads until a change, refresh or forget, be
 * read again at once when a looked-at place changes, and follow the status monitor's passes while
 * the service runs. cleanup restores PATH and HOME.
 */
#include "HostControllerFixture.h"
#include "app/host/AgentToolSearch.h"
#include "app/host/DeepSeekDesktop.h"
#include "shared/CodexDesktopInstallation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

namespace veltrano {
// For QCOMPARE's message.
char *toString(const AgentInstallations &facts)
{
    // Lists the six flags by name so a failing QCOMPARE on two records shows which flag differs;
    // the text is in the same order as facts().
    return QTest::toString(QStringLiteral("codexTool %1 claudeTool %2 deepseekTool %3 codexDesktop %4 "
                                          "claudeDesktop %5 deepSeekDesktop %6")
                               .arg(facts.codexTool)
                               .arg(facts.claudeTool)
                               .arg(facts.deepseekTool)
                               .arg(facts.codexDesktop)
                               .arg(facts.claudeDesktop)
                               .arg(facts.deepSeekDesktop));
}
} // namespace veltrano

namespace {

// What a table row installs before the controller first looks.
enum Install : int {
    // Flags are OR'ed into a row's int. install() acts on the file-layout flags, and controller()
    // acts on configuredClaude and configuredMissingCodex.
    toolsOnPath = 1 << 0,
    claudeInHome = 1 << 1,
    desktops = 1 << 2,           // the three desktop applications, without tools inside
    toolsInDesktops = 1 << 3,    // the Codex and DeepSeek desktop applications with their tools
    nestedCodexDesktop = 1 << 4, // the Codex desktop application one folder deeper
    brokenDesktops = 1 << 5,     // Claude and DeepSeek desktop applications whose executable is not
    configuredClaude = 1 << 6,   // a configured Claude Code tool outside the search path
    configuredMissingCodex = 1 << 7,
};

// Arguments follow the field order of AgentInstallations' brace initialization: three tools first,
// then the three desktop applications.
AgentInstallations facts(bool codexTool, bool claudeTool, bool deepseekTool, bool codexDesktop,
                         bool claudeDesktop, bool deepSeekDesktop)
{
    return {codexTool, claudeTool, deepseekTool, codexDesktop, claudeDesktop, deepSeekDesktop};
}

// Creates the missing parent folders and writes a tiny shell script. With executable false only
// owner read and write are set, so a check that needs an executable file does not count it.
void makeExecutable(const QString &path, bool executable = true)
{
    QDir().mkpath(QFileInfo(path).path());
    writeFile(path, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(path, executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                           : QFile::ReadOwner | QFile::WriteOwner);
}

// Builds a minimal bundle: an Info.plist with the given identifier and an executable named App,
// the App script under Contents/MacOS, and an empty Contents/Resources folder.
void makeBundle(const QString &path, const QString &identifier, bool executable = true)
{
    test::writeInfoPlist(path, {{QStringLiteral("CFBundleIdentifier"), identifier},
                                {QStringLiteral("CFBundleExecutable"), QStringLiteral("App")}});
    makeExecutable(path + QStringLiteral("/Contents/MacOS/App"), executable);
    QDir().mkpath(path + QStringLiteral("/Contents/Resources"));
}

} // namespace

// Lets AgentInstallations be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(AgentInstallations)

// The installation checks that the agent catalogue reads: found once, kept between status passes
// and changes, and found again when something may have changed them. Real files in a temporary
// directory: its own search path, home and application folder.
class AgentInstallationsTest : public QObject {
    Q_OBJECT

private:
    // Recreated in init for each test; it provides the temporary directory, the clock, the
    // configuration file and the controller factory.
    std::unique_ptr<ControllerFixture> m_fixture;
    std::unique_ptr<HostController> m_controller;
    // PATH and HOME as they were before the test case, saved once and put back after every test.
    QByteArray m_path;
    QByteArray m_home;

    QString path(const QString &relative) const { return m_fixture->directory.filePath(relative); }
    QString applications() const { return path(QStringLiteral("Applications")); }

    // The nested flag alone also creates all three bundles, with Codex under OpenAI.
    // brokenDesktops alone creates only the Claude and DeepSeek bundles, rewritten with a
    // non-executable App, so the "executables that are not" row finds nothing at all.
    void install(int what)
    {
        if (what & toolsOnPath) {
            for (const char *tool : {"codex", "claude", "dsh"})
                makeExecutable(path(QStringLiteral("bin/")) + QLatin1String(tool));
        }
        if (what & claudeInHome)
            makeExecutable(path(QStringLiteral("home/.local/bin/claude")));
        const QString codex =
            applications() +
            (what & nestedCodexDesktop ? QStringLiteral("/OpenAI/Codex.app") : QStringLiteral("/Codex.app"));
        const QString claude = applications() + QStringLiteral("/Claude.app");
        const QString deepSeek = applications() + QStringLiteral("/DeepSeek Harness.app");
        if (what & (desktops | toolsInDesktops | nestedCodexDesktop)) {
            makeBundle(codex, CodexDesktopInstallation::identifier);
            makeBundle(claude, AgentToolSearch::claudeDesktopIdentifier);
            makeBundle(deepSeek, DeepSeekDesktop::identifier);
        }
        if (what & toolsInDesktops) {
            // Tools inside the bundles: codex in Codex's Resources and dsh deep in DeepSeek's
            // runtime. Claude gets no tool, so that row expects Claude Code to be missing.
            makeExecutable(codex + QStringLiteral("/Contents/Resources/codex"));
            makeExecutable(deepSeek + QStringLiteral("/Contents/Resources/runtime/cli/bin/dsh"));
        }
        if (what & brokenDesktops) {
            makeBundle(claude, AgentToolSearch::claudeDesktopIdentifier, false);
            makeBundle(deepSeek, DeepSeekDesktop::identifier, false);
        }
    }

    // Starts from boundConfiguration, optionally points Claude Code at an executable outside the
    // search path and Codex at a path that is never created, then writes the configuration. Each
    // call makes a new controller that replaces the previous one; the returned reference lives as
    // long as m_controller.
    HostController &controller(int what = 0)
    {
        HostConfiguration configuration = boundConfiguration();
        if (what & configuredClaude) {
            configuration.claudeBin = path(QStringLiteral("elsewhere/claude-code"));
            makeExecutable(*configuration.claudeBin);
        }
        if (what & configuredMissingCodex)
            configuration.codexBin = path(QStringLiteral("elsewhere/gone"));
        m_fixture->writeConfiguration(configuration);
        m_controller = m_fixture->make();
        return *m_controller;
    }

    // Asks each check on its own, so its answers can be compared with the combined record.
    static AgentInstallations checkedOneByOne(const HostController &controller)
    {
        return facts(controller.agentIsInstalled(Agent::codex), controller.agentIsInstalled(Agent::claude),
                     controller.agentIsInstalled(Agent::deepseek), controller.codexDesktopIsInstalled(),
                     controller.claudeDesktopIsInstalled(), controller.hasDeepSeekDesktop());
    }

    // One status read: the monitor's next pass.
    void pass()
    {
        // Moving the fixture's clock by one monitor interval and then processing events lets the
        // monitor's due pass run inside this call.
        m_fixture->clock.advance(StatusMonitor::kInterval);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_path = qgetenv("PATH");
        m_home = qgetenv("HOME");
    }

    // Each test gets a fresh fixture and a scenario file with an empty status list. PATH is
    // limited to the fixture's bin plus the system folders, so tools installed elsewhere on the
    // machine are not found. HOME and the application folders are also moved into the temporary
    // directory.
    void init()
    {
        m_fixture = std::make_unique<ControllerFixture>();
        const QString scenario = path(QStringLiteral("scenario.json"));
        writeFile(scenario, "{\"status\": []}");
        qputenv("VELTRANO_STANDIN_SCENARIO", scenario.toLocal8Bit());
        qputenv("PATH", QFile::encodeName(path(QStringLiteral("bin"))) + ":/usr/bin:/bin");
        QDir().mkpath(path(QStringLiteral("home")));
        qputenv("HOME", QFile::encodeName(path(QStringLiteral("home"))));
        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(applications()));
    }

    void cleanup()
    {
        // The controller is destroyed before the fixture that made it.
        m_controller.reset();
        m_fixture.reset();
        qputenv("PATH", m_path);
        qputenv("HOME", m_home);
    }

    // The record answers what each check answers on its own.
    void matchesTheChecks_data()
    {
        QTest::addColumn<int>("installed");
        QTest::addColumn<AgentInstallations>("expected");
        QTest::newRow("nothing") << 0 << facts(false, false, false, false, false, false);
        QTest::newRow("tools on the search path")
            << int(toolsOnPath) << facts(true, true, true, false, false, false);
        QTest::newRow("Claude Code in the home")
            << int(claudeInHome) << facts(false, true, false, false, false, false);
        QTest::newRow("desktop applications")
            << int(desktops) << facts(false, false, false, true, true, true);
        QTest::newRow("tools inside the desktop applications")
            << int(toolsInDesktops) << facts(true, false, true, true, true, true);
        QTest::newRow("desktop application in a vendor folder")
            << int(nestedCodexDesktop) << facts(false, false, false, true, true, true);
        QTest::newRow("executables that are not")
            << int(brokenDesktops) << facts(false, false, false, false, false, false);
        // With every tool on the search path, the configured Codex path that does not exist makes
        // Codex count as missing, and the configured Claude Code makes Claude present.
        QTest::newRow("configured tool paths") << int(toolsOnPath | configuredClaude | configuredMissingCodex)
                                               << facts(false, true, true, false, false, false);
    }
    void matchesTheChecks()
    {
        QFETCH(int, installed);
        QFETCH(AgentInstallations, expected);
        install(installed);
        const HostController &host = controller(installed);
        QCOMPARE(host.installations(), expected);
        QCOMPARE(checkedOneByOne(host), expected);
    }

    // Between passes and changes a read looks at no file; each of these makes the next read look.
    void foundAgainAfter_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("a published change") << QStringLiteral("change");
        QTest::newRow("the host's refresh of the installed agents") << QStringLiteral("refresh");
        QTest::newRow("an explicit forget") << QStringLiteral("forget");
    }
    // The first read, with nothing installed, records all false. Files installed afterwards are
    // not seen by the next read, and after the event the same read finds everything.
    void foundAgainAfter()
    {
        QFETCH(QString, event);
        HostController &host = controller();
        QCOMPARE(host.installations(), facts(false, false, false, false, false, false));
        install(toolsOnPath | desktops);
        QCOMPARE(host.installations(), facts(false, false, false, false, false, false)); // kept
        // Granting access to another account is the change that makes the next read look again.
        if (event == QLatin1String("change"))
            host.setAccountAccess(QStringLiteral("someone-else"));
        else if (event == QLatin1String("refresh"))
            host.refreshInstalledAgents(); // with no account: finds the tools, does nothing else
        else
            host.forgetInstallations();
        QCOMPARE(host.installations(), facts(true, true, true, true, true, true));
    }

    // Another search path, home, application folder or configured tool path is looked at at once,
    // without waiting for a pass or a change.
    void otherPlacesAreLookedAtAtOnce_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<AgentInstallations>("expected");
        QTest::newRow("search path") << QStringLiteral("PATH")
                                     << facts(false, true, false, false, false, false);
        QTest::newRow("home") << QStringLiteral("HOME") << facts(false, true, false, false, false, false);
        QTest::newRow("application folder")
            << QStringLiteral("applications") << facts(false, false, false, false, true, false);
        QTest::newRow("configured Claude Code")
            << QStringLiteral("configuration") << facts(false, true, false, false, false, false);
    }
    // Each branch puts only Claude Code or the Claude desktop application in a new place and
    // switches to it. No pass, refresh or forget runs before the final read.
    void otherPlacesAreLookedAtAtOnce()
    {
        QFETCH(QString, change);
        QFETCH(AgentInstallations, expected);
        HostController &host = controller();
        QCOMPARE(host.installations(), facts(false, false, false, false, false, false));
        const QString other = path(QStringLiteral("other"));
        if (change == QLatin1String("PATH")) {
            makeExecutable(other + QStringLiteral("/claude"));
            qputenv("PATH", QFile::encodeName(other) + ":/usr/bin:/bin");
        } else if (change == QLatin1String("HOME")) {
            makeExecutable(other + QStringLiteral("/.local/bin/claude"));
            qputenv("HOME", QFile::encodeName(other));
        } else if (change == QLatin1String("applications")) {
            makeBundle(other + QStringLiteral("/Claude.app"), AgentToolSearch::claudeDesktopIdentifier);
            qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(other));
        } else {
            makeExecutable(other + QStringLiteral("/claude-code"));
            HostConfiguration draft = host.configuration();
            draft.claudeBin = other + QStringLiteral("/claude-code");
            // apply must accept the draft, since the new configured path is what should make the
            // next read look again.
            QVERIFY(host.apply(draft));
        }
        QCOMPARE(host.installations(), expected);
    }

    // While the service runs, a tool or an application installed meanwhile is seen after the
    // next status pass, and not before.
    void seenAtTheNextPass_data()
    {
        QTest::addColumn<int>("installed");
        QTest::addColumn<AgentInstallations>("expected");
        QTest::newRow("a tool on the search path")
            << int(toolsOnPath) << facts(true, true, true, false, false, false);
        QTest::newRow("desktop applications with tools")
            << int(toolsInDesktops) << facts(true, false, true, true, true, true);
    }
    // Runs the service with an account, so the record updates only through status passes. The
    // first pass gives the service time to settle before anything is installed. The read right
    // after install still shows the record kept, and only the pass that follows shows the new
    // files.
    void seenAtTheNextPass()
    {
        QFETCH(int, installed);
        QFETCH(AgentInstallations, expected);
        HostController &host = controller();
        host.setAccountAccess(kAccount);
        host.start();
        QVERIFY(host.hasService());
        pass(); // the service settles, so that the next pass is likely to publish no change of its own
        QCOMPARE(host.installations(), facts(false, false, false, false, false, false));
        install(installed);
        QCOMPARE(host.installations(), facts(false, false, false, false, false, false)); // kept
        pass();
        QCOMPARE(host.installations(), expected);
        host.stop();
    }
};

// Runs the slots under a QCoreApplication without a GUI, so the events processed by pass() are
// delivered.
QTEST_GUILESS_MAIN(AgentInstallationsTest)
#include "AgentInstallationsTest.moc"
