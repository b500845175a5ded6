/*
 * Tests SystemdLoginAgentService, which writes a systemd user unit for the login helper and drives
 * systemctl --user. Most tests run against a recording systemctl script that init puts first on
 * PATH inside a fresh temporary root. The script logs each call's arguments to state/calls so
 * tests can compare the exact sequence of verbs, and files in state/ choose its answers and
 * failures. unitNameFor, quotedForSystemd and unitFile are checked directly. The last test starts
 * a real user manager as root, in a private mount namespace and a delegated cgroup, to show that a
 * process left by the pass outlives the stopped unit.
 */
#include "platform/LoginAgentService.h"

#include "platform/Errors.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

using namespace veltrano;
using Status = LoginAgentService::Status;
Q_DECLARE_METATYPE(veltrano::LoginAgentService::Status)

namespace {

// The unit name every test expects; unitName checks that unitNameFor derives it from the plist
// name.
const QString kUnit = QStringLiteral("com.veltrano.macos.codex-login.service");

} // namespace

class TestLoginAgentService : public QObject {
    Q_OBJECT

private:
    // Recreated by init before each test and deleted by cleanup, so every test starts with no
    // unit, no call log and no state files.
    std::unique_ptr<QTemporaryDir> m_root;
    // PATH as it was before init prepended the script directory. cleanup restores it, and the
    // real-manager test builds its own PATH from it.
    QByteArray m_path;
    // Path of the helper executable that init writes as a minimal shell script; status reports
    // notFound once that file is removed.
    QString m_helper;

    // Files under state/ are how the tests and the recording systemctl script talk to each other.
    QString state(const QString &name) const { return m_root->filePath(QStringLiteral("state/") + name); }
    // The log holds one line per systemctl run, with the arguments joined by spaces, e.g. "--user
    // enable com.veltrano.macos.codex-login.service".
    QByteArray calls() const { return test::readFile(state(QStringLiteral("calls"))); }
    // The agent's home lies inside the temporary root, so unitPath and everything written there
    // stay inside it.
    SystemdLoginAgentService service() const
    {
        return SystemdLoginAgentService(SystemClock::instance(), kUnit, m_helper,
                                        m_root->filePath(QStringLiteral("home")));
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("state"))));
        QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("bin"))));
        m_helper = m_root->filePath(QStringLiteral("Veltrano.app/Contents/MacOS/VeltranoCodexLogin"));
        QVERIFY(QDir().mkpath(QFileInfo(m_helper).path()));
        // Only the file's existence and execute bit matter to these tests, not its content.
        test::writeFile(m_helper, "#!/bin/sh\n");
        QFile::setPermissions(m_helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // systemctl recording its calls; "answer" holds what is-enabled prints, "fail" names a
        // verb that fails.
        const QString script = m_root->filePath(QStringLiteral("bin/systemctl"));
        // $2 is the verb because every call starts with --user. A verb named in fail exits 1 after
        // being logged. is-enabled prints the answer and succeeds only when it reads "enabled",
        // and every other call exits 0.
        test::writeFile(script,
                        "#!/bin/sh\nstate='" + QFile::encodeName(m_root->filePath(QStringLiteral("state"))) +
                            "'\necho \"$*\" >> \"$state/calls\"\n"
                            "[ \"$(cat \"$state/fail\" 2>/dev/null)\" = \"$2\" ] && exit 1\n"
                            "if [ \"$2\" = is-enabled ]; then answer=$(cat \"$state/answer\" 2>/dev/null); "
                            "echo \"$answer\"; [ \"$answer\" = enabled ]; exit; fi\nexit 0\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_path = qgetenv("PATH");
        // Prepending puts this script ahead of the real systemctl for every process the agent
        // starts.
        qputenv("PATH", QFile::encodeName(m_root->filePath(QStringLiteral("bin"))) + ':' + m_path);
    }
    void cleanup()
    {
        qputenv("PATH", m_path);
        m_root.reset();
    }

    void unitName()
    {
        QCOMPARE(
            SystemdLoginAgentService::unitNameFor(QStringLiteral("com.veltrano.macos.codex-login.plist")),
            kUnit);
    }

    void quoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("word");
        QTest::newRow("plain") << "/opt/Veltrano.app/Contents/MacOS/VeltranoCodexLogin"
                               << QByteArray("\"/opt/Veltrano.app/Contents/MacOS/VeltranoCodexLogin\"");
        QTest::newRow("space") << "/home/u/My Apps/V" << QByteArray("\"/home/u/My Apps/V\"");
        QTest::newRow("specifiers and variables") << "/a%b$c" << QByteArray("\"/a%%b$$c\"");
        QTest::newRow("quote and backslash") << "/a\"b\\c" << QByteArray("\"/a\\\"b\\\\c\"");
        QTest::newRow("utf-8") << QStringLiteral("/应用/V") << QByteArray("\"/\xe5\xba\x94\xe7\x94\xa8/V\"");
    }
    void quoting()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, word);
        QCOMPARE(SystemdLoginAgentService::quotedForSystemd(path), word);
    }

    // A control character would break the unit's line, and a line feed would start a directive of
    // the path's choosing: such a path is refused before anything is written.
    void controlCharactersRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("line feed") << QStringLiteral("/opt/V\nExecStartPost=/bin/sh -c x/VeltranoCodexLogin");
        QTest::newRow("carriage return") << QStringLiteral("/opt/V\r/VeltranoCodexLogin");
        QTest::newRow("tab") << QStringLiteral("/opt/V\t/VeltranoCodexLogin");
        QTest::newRow("escape") << QStringLiteral("/opt/V\x1b/VeltranoCodexLogin");
        QTest::newRow("delete") << QStringLiteral("/opt/V\x7f/VeltranoCodexLogin");
    }
    void controlCharactersRefused()
    {
        QFETCH(QString, path);
        QVERIFY_THROWS_EXCEPTION(SystemError, SystemdLoginAgentService::quotedForSystemd(path));
        // Constructing the agent with the bad path succeeds and the refusal comes from
        // registration. The absence of both the unit file and the call log shows it happened
        // before any write or systemctl run.
        SystemdLoginAgentService agent(SystemClock::instance(), kUnit, path,
                                       m_root->filePath(QStringLiteral("home")));
        QVERIFY_THROWS_EXCEPTION(SystemError, test::await(unitTask(agent)));
        QVERIFY(!QFile::exists(agent.unitPath()));
        QVERIFY(!QFile::exists(state(QStringLiteral("calls"))));
    }

    void status_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("helperPresent");
        QTest::addColumn<Status>("status");
        // is-enabled's answer decides between enabled and notRegistered, while a missing helper
        // gives notFound even when the unit reports enabled.
        QTest::newRow("enabled") << QByteArray("enabled") << true << Status::enabled;
        QTest::newRow("disabled") << QByteArray("disabled") << true << Status::notRegistered;
        QTest::newRow("not installed") << QByteArray("not-found") << true << Status::notRegistered;
        QTest::newRow("helper missing") << QByteArray("enabled") << false << Status::notFound;
    }
    void status()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, helperPresent);
        QFETCH(Status, status);
        test::writeFile(state(QStringLiteral("answer")), answer);
        if (!helperPresent)
            QFile::remove(m_helper);
        auto agent = service();
        QCOMPARE(test::await(agent.status({})), status);
    }

    // An enabled unit runs what this build registers: one that an older build wrote (without
    // KillMode=process, so its stop ended the runtime that its pass had published) is rewritten and
    // the manager reloaded; this build's unit, or one not enabled, is left as it is.
    void enabledUnitFollowsThisBuild_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("older"); // the unit on disk an older build's, else this build's
        QTest::addColumn<bool>("reloadFails");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("enabled, an older build's unit") << QByteArray("enabled") << true << false << true;
        QTest::newRow("enabled, this build's unit") << QByteArray("enabled") << false << false << false;
        QTest::newRow("disabled, an older build's unit") << QByteArray("disabled") << true << false << false;
        QTest::newRow("enabled, an older build's unit, the reload fails")
            << QByteArray("enabled") << true << true << true;
    }
    void enabledUnitFollowsThisBuild()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, older);
        QFETCH(bool, reloadFails);
        QFETCH(bool, rewritten);
        auto agent = service();
        // The older build's unit is this build's text without the KillMode line. The QVERIFY that
        // follows guards that the line exists; otherwise both variants would be equal and the rows
        // would prove nothing.
        const QByteArray current = SystemdLoginAgentService::unitFile(m_helper);
        const QByteArray old = QByteArray(current).replace("KillMode=process\n", "");
        QVERIFY(old != current);
        QVERIFY(QDir().mkpath(QFileInfo(agent.unitPath()).path()));
        test::writeFile(agent.unitPath(), older ? old : current);
        test::writeFile(state(QStringLiteral("answer")), answer);
        // The recording script logs daemon-reload before failing, so the expected call log below
        // still contains that line.
        if (reloadFails)
            test::writeFile(state(QStringLiteral("fail")), "daemon-reload");

        // When the reload fails, status throws, yet the rewritten unit is already on disk, as the
        // file check below expects.
        if (reloadFails) {
            QVERIFY_THROWS_EXCEPTION(SystemError, test::await(agent.status({})));
        } else {
            QCOMPARE(test::await(agent.status({})),
                     answer == "enabled" ? Status::enabled : Status::notRegistered);
        }
        // Only the rows that are both enabled and older rewrite the file; every other row leaves
        // it as seeded.
        QCOMPARE(test::readFile(agent.unitPath()), older && !rewritten ? old : current);
        const QByteArray asked = "--user is-enabled " + kUnit.toUtf8() + "\n";
        // Status always asks is-enabled first, and daemon-reload follows only when the unit was
        // rewritten, so a disabled older unit is never touched.
        QCOMPARE(calls(), rewritten ? asked + "--user daemon-reload\n" : asked);
    }

    void registerWritesEnablesAndStarts()
    {
        auto agent = service();
        const auto task = agent.registerAgent({});
        QVERIFY(test::finishes(task));
        // The unit on disk equals unitFile for the helper byte for byte, so the lines checked next
        // are checked in that function's output.
        QCOMPARE(test::readFile(agent.unitPath()), SystemdLoginAgentService::unitFile(m_helper));
        QVERIFY(test::readFile(agent.unitPath()).contains("Type=oneshot\n"));
        // Stopping the unit after the pass must not end the runtime that the pass left running.
        QVERIFY(test::readFile(agent.unitPath()).contains("\nKillMode=process\n"));
        QVERIFY(test::readFile(agent.unitPath()).contains("WantedBy=default.target\n"));
        // The order is: reload so the manager reads the new file, enable it for default.target,
        // then start it without waiting for the oneshot pass to end.
        QCOMPARE(calls(), "--user daemon-reload\n--user enable " + kUnit.toUtf8() +
                              "\n--user start --no-block " + kUnit.toUtf8() + "\n");
    }

    void registerFailure()
    {
        // Only enable fails, and registration must then throw SystemError.
        test::writeFile(state(QStringLiteral("fail")), "enable");
        auto agent = service();
        QVERIFY_THROWS_EXCEPTION(SystemError, test::await(unitTask(agent)));
    }

    void unregisterDisablesAndRemoves()
    {
        auto agent = service();
        auto registered = agent.registerAgent({});
        QVERIFY(test::finishes(registered));
        // Clearing the log drops the registration's calls, so only unregisterAgent's calls are
        // compared.
        QFile::remove(state(QStringLiteral("calls")));
        auto removed = agent.unregisterAgent({});
        QVERIFY(test::finishes(removed));
        QVERIFY(!QFile::exists(agent.unitPath()));
        // disable runs first and daemon-reload last, and the unit file is gone by the time the
        // task finishes.
        QCOMPARE(calls(), "--user disable " + kUnit.toUtf8() + "\n--user daemon-reload\n");
    }

    void unregisterFailureKeepsTheUnit()
    {
        auto agent = service();
        auto registered = agent.registerAgent({});
        QVERIFY(test::finishes(registered));
        test::writeFile(state(QStringLiteral("fail")), "disable");
        // With disable failing, unregisterAgent throws and the unit file is still on disk.
        QVERIFY_THROWS_EXCEPTION(SystemError, test::await(unregisterTask(agent)));
        QVERIFY(QFile::exists(agent.unitPath()));
    }

    // The unit as the application writes and registers it, run by a real user manager: the runtime
    // that a pass leaves running (started detached, as the runtime script starts the app-server)
    // outlives the unit, which is stopped as soon as the pass has ended. As root, the test user gets
    // a manager of its own: a private mount namespace in which the machine looks booted with
    // systemd, and a cgroup delegated to that user. Where that cannot be had (no root, no systemd,
    // no writable cgroup2 hierarchy) the test is skipped and the unit's text is what is checked
    // (registerWritesEnablesAndStarts). By hand, as a user of a machine booted with systemd:
    // register the unit with an ExecStart script that runs `setsid sleep 300 &` and exits, run
    // `systemctl --user start` on it, and see the sleep still running after the unit is inactive.
    // The same holds for a unit that an older build registered without KillMode=process, once
    // this build has looked at its status.
    void realManagerKeepsWhatThePassLeftRunning_data()
    {
        QTest::addColumn<bool>("older");
        QTest::newRow("registered by this build") << false;
        QTest::newRow("registered by an older build") << true;
    }
    void realManagerKeepsWhatThePassLeftRunning()
    {
        QFETCH(bool, older);
        // VELTRANO_TEST_USER names the test user; an empty or unknown name leaves account null,
        // and the test skips.
        const QString user = qEnvironmentVariable("VELTRANO_TEST_USER");
        const passwd *account = user.isEmpty() ? nullptr : ::getpwnam(user.toLocal8Bit().constData());
        QString manager;
        // Takes the first systemd binary found executable in either location.
        for (const QString &candidate :
             {QStringLiteral("/usr/lib/systemd/systemd"), QStringLiteral("/lib/systemd/systemd")}) {
            if (manager.isEmpty() && QFileInfo(candidate).isExecutable())
                manager = candidate;
        }
        QString cgroups;
        // A cgroup2 hierarchy is recognised by its cgroup.subtree_control file, and
        // /sys/fs/cgroup/unified is tried before /sys/fs/cgroup.
        for (const QString &candidate :
             {QStringLiteral("/sys/fs/cgroup/unified"), QStringLiteral("/sys/fs/cgroup")}) {
            if (cgroups.isEmpty() && QFileInfo::exists(candidate + QStringLiteral("/cgroup.subtree_control")))
                cgroups = candidate;
        }
        // Searches only /usr/bin and /bin, so the real systemctl is found rather than the
        // recording script that init put first on PATH.
        const QString systemctl = QStandardPaths::findExecutable(
            QStringLiteral("systemctl"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
        if (::getuid() != 0 || !account || manager.isEmpty() || cgroups.isEmpty() || systemctl.isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
            QSKIP("needs root, the test user, systemd, unshare, runuser and a cgroup2 hierarchy");
        const uid_t uid = account->pw_uid;
        const gid_t gid = account->pw_gid;

        // The root gets mode 0755 so the test user, who does not own it, can reach home, runtime
        // and the agent script below it.
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/killmode-XXXXXX"));
        QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                               QFile::ExeOther);
        const QString runtime = root.filePath(QStringLiteral("runtime"));
        const QString home = root.filePath(QStringLiteral("home"));
        const QString units = home + QStringLiteral("/.config/systemd/user");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QDir().mkpath(units));
        // The user must own its home and config folders and the unit folder to write units there.
        // The same goes for the runtime directory, which is then limited to mode 0700 as the XDG
        // base directory rules require.
        for (const QString &folder : {runtime, home, home + QStringLiteral("/.config"),
                                      home + QStringLiteral("/.config/systemd"), units})
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), uid, gid), 0);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // The pass: leaves a detached process behind, as the runtime script does, then ends.
        const QString leftover = home + QStringLiteral("/leftover.pid");
        const QString agentPath = root.filePath(QStringLiteral("agent"));
        // The detached shell gets the leftover path as $0. It writes its pid to a .new file and
        // renames it into place, so the file is never read half-written, then execs sleep, which
        // keeps that pid. The outer loop waits until the file is non-empty, so the pass ends only
        // after the pid is published.
        test::writeFile(agentPath,
                        "#!/bin/sh\n"
                        "setsid sh -c 'echo $$ > \"$0.new\"; mv \"$0.new\" \"$0\"; exec sleep 300' '" +
                            QFile::encodeName(leftover) +
                            "' </dev/null >/dev/null 2>&1 &\n"
                            "while [ ! -s '" +
                            QFile::encodeName(leftover) + "' ]; do sleep 0.05; done\n");
        QFile::setPermissions(agentPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadOther | QFile::ExeOther);

        // A cgroup for the manager, delegated to the user.
        const QString cgroup = cgroups + QStringLiteral("/veltrano-killmode-%1").arg(::getpid());
        if (!QDir().mkdir(cgroup))
            QSKIP("the cgroup hierarchy cannot be written here");
        // On exit, where cgroup.kill exists, it asks the kernel to kill everything in the cgroup.
        // It then makes up to 100 attempts to remove the subgroups the manager created and the
        // cgroup itself, pausing 50 ms while the cgroup is still busy, so at most about 5 seconds
        // of pauses.
        const auto removeCgroup = qScopeGuard([cgroup] {
            if (QFileInfo::exists(cgroup + QStringLiteral("/cgroup.kill"))) {
                QFile kill(cgroup + QStringLiteral("/cgroup.kill"));
                if (kill.open(QIODevice::WriteOnly))
                    kill.write("1");
            }
            for (int attempt = 0; attempt < 100 && QFileInfo::exists(cgroup); ++attempt) {
                QDirIterator folders(cgroup, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
                QStringList found;
                while (folders.hasNext())
                    found.append(folders.next());
                // Sorting longer paths first removes every child folder before its parent.
                std::sort(found.begin(), found.end(),
                          [](const QString &a, const QString &b) { return a.size() > b.size(); });
                for (const QString &folder : found)
                    ::rmdir(QFile::encodeName(folder).constData());
                if (::rmdir(QFile::encodeName(cgroup).constData()) != 0)
                    QThread::msleep(50); // its last processes are still being reaped
            }
        });
        // The empty name chowns the cgroup folder itself. Together with its procs, threads and
        // subtree_control files, this delegates it to the user so the manager can create and fill
        // its own subgroups.
        for (const char *name : {"", "/cgroup.procs", "/cgroup.threads", "/cgroup.subtree_control"})
            QCOMPARE(::chown(QFile::encodeName(cgroup + QLatin1String(name)).constData(), uid, gid), 0);

        // Merged channels collect the manager's errors for the skip message below.
        QProcess userManager;
        userManager.setProcessChannelMode(QProcess::MergedChannels);
        // In a private mount namespace, a tmpfs hides the host's /run/systemd (or all of /run),
        // and an empty /run/systemd/system marks the machine as booted with systemd. The shell
        // then moves itself into the delegated cgroup and execs systemd --user as the test user
        // with a cleared environment. "manager" fills $0, so cgroup, user, home, runtime and the
        // systemd binary become $1 to $5.
        userManager.start(
            QStringLiteral("unshare"),
            {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
             QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("if [ -d /run/systemd ]; then mount -t tmpfs none /run/systemd; "
                            "else mount -t tmpfs none /run; fi && mkdir -p /run/systemd/system && "
                            "echo $$ > \"$1/cgroup.procs\" && exec runuser -u \"$2\" -- env -i "
                            "HOME=\"$3\" XDG_RUNTIME_DIR=\"$4\" PATH=/usr/bin:/bin \"$5\" --user"),
             QStringLiteral("manager"), cgroup, user, home, runtime, manager});
        // Terminates the manager when the test ends, and kills it if it has not exited within 10
        // seconds.
        const auto endManager = qScopeGuard([&userManager] {
            userManager.terminate();
            if (!userManager.waitForFinished(10000)) {
                userManager.kill();
                userManager.waitForFinished(10000);
            }
        });
        // The manager's private socket appears under the runtime directory once the manager is
        // ready. The wait also ends early if the manager exits.
        const QString socket = runtime + QStringLiteral("/systemd/private");
        QVERIFY(QTest::qWaitFor(
            [&] { return QFileInfo::exists(socket) || userManager.state() == QProcess::NotRunning; }, 30000));
        if (!QFileInfo::exists(socket))
            QSKIP(qPrintable(QStringLiteral("no user manager here: ") +
                             QString::fromLocal8Bit(userManager.readAll())));

        // systemctl of the test user, talking to that manager.
        const QString bin = root.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        // This systemctl runs the real one as the test user with that user's HOME and
        // XDG_RUNTIME_DIR, so both the agent's calls and the test's own calls reach the manager
        // started above.
        test::writeFile(bin + QStringLiteral("/systemctl"),
                        "#!/bin/sh\nexec runuser -u '" + user.toLocal8Bit() + "' -- env HOME='" +
                            QFile::encodeName(home) + "' XDG_RUNTIME_DIR='" + QFile::encodeName(runtime) +
                            "' '" + QFile::encodeName(systemctl) + "' \"$@\"\n");
        QFile::setPermissions(bin + QStringLiteral("/systemctl"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Built from m_path, the PATH saved before init changed it, so the recording script is no
        // longer on PATH.
        qputenv("PATH", QFile::encodeName(bin) + ':' + m_path);
        // Returns only standard output, and each call waits up to 30 seconds.
        const auto userSystemctl = [&bin](const QStringList &arguments) {
            QProcess call;
            call.start(bin + QStringLiteral("/systemctl"), QStringList{QStringLiteral("--user")} + arguments);
            call.waitForFinished(30000);
            return call.readAllStandardOutput();
        };
        // The output reads "ActiveState=" followed by the unit's current state.
        const auto unitState = [&] {
            return userSystemctl(
                {QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("ActiveState"), kUnit});
        };

        // The script above serves as the helper, with the temporary home as the agent's home.
        SystemdLoginAgentService agent(SystemClock::instance(), kUnit, agentPath, home,
                                       std::chrono::seconds(30));
        // Writes the unit without KillMode=process, then reloads and enables it directly. status
        // then meets that enabled unit before the start that follows.
        if (older) {
            test::writeFile(agent.unitPath(),
                            SystemdLoginAgentService::unitFile(agentPath).replace("KillMode=process\n", ""));
            userSystemctl({QStringLiteral("daemon-reload")});
            userSystemctl({QStringLiteral("enable"), kUnit});
            QCOMPARE(test::await(agent.status({}), std::chrono::seconds(60)), Status::enabled);
            userSystemctl({QStringLiteral("start"), QStringLiteral("--no-block"), kUnit});
        } else {
            // Here registerAgent does the writing, reloading, enabling and starting.
            const auto registered = agent.registerAgent({});
            QVERIFY(test::finishes(registered, std::chrono::seconds(60)));
        }
        // The pass has run (it wrote the runtime's pid) and the unit has stopped again.
        QByteArray shown;
        // The wait is done once the pid file exists and the unit is no longer active, activating
        // or deactivating; the last state shown becomes the failure message.
        const bool stopped = QTest::qWaitFor(
            [&] {
                shown = unitState();
                return QFileInfo::exists(leftover) && !shown.contains("ActiveState=active") &&
                       !shown.contains("ActiveState=activating") &&
                       !shown.contains("ActiveState=deactivating");
            },
            30000);
        QVERIFY2(stopped, shown.constData());
        // toInt yields 0 for unreadable text, which the pid > 1 check rejects.
        const pid_t pid = test::readFile(leftover).trimmed().toInt();
        QVERIFY(pid > 1);
        // Kills the leftover sleep however the test ends.
        const auto endLeftover = qScopeGuard([pid] { ::kill(pid, SIGKILL); });
        // A stopped unit with its processes ended would have left at most a zombie.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QVERIFY2(stat.open(QIODevice::ReadOnly), "the runtime ended with the unit");
        const QByteArray line = stat.readAll();
        // The state letter follows ") " after the command name, and lastIndexOf is used because
        // the name itself may contain ')'.
        const qsizetype end = line.lastIndexOf(')');
        QVERIFY(end > 0 && end + 2 < line.size());
        // 'Z' marks a zombie, a process that has exited but not yet been reaped.
        QVERIFY2(line.at(end + 2) != 'Z', "the runtime ended with the unit");
    }

private:
    // Awaits registration and yields true, so a failure surfaces as the exception thrown from
    // test::await.
    static QCoro::Task<bool> unitTask(SystemdLoginAgentService &agent)
    {
        co_await agent.registerAgent({});
        co_return true;
    }
    static QCoro::Task<bool> unregisterTask(SystemdLoginAgentService &agent)
    {
        co_await agent.unregisterAgent({});
        co_return true;
    }
};

QTEST_GUILESS_MAIN(TestLoginAgentService)
#include "tst_login_agent_service.moc"
