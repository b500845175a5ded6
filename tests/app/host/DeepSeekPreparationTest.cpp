#include "HostControllerFixture.h"
#include "HostControllerParts.h"

#include "app/host/DeepSeekDesktop.h"
#include "app/host/DeepSeekPluginInstallation.h"
#include "app/host/DeepSeekPreparationRunner.h"
#include "app/host/TerminalScripts.h"
#include "platform/Errors.h"
#include "shared/AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

namespace {

QString nodeBinary()
{
    const QString configured = qEnvironmentVariable("VELTRANO_NODE_BINARY");
    return configured.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : configured;
}

void put(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    writeFile(path, bytes);
    if (executable)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QList<QJsonObject> lines(const QString &log)
{
    QList<QJsonObject> result;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            result.append(QJsonDocument::fromJson(line).object());
    }
    return result;
}

// How long a wait for an event may take: generous, as the machine may be busy with other work.
constexpr int kWait = 60000;

// What a file holds; nothing while it does not exist.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The DSH_HOME of every fake dsh run for `profile`, in order.
QStringList dshHomes(const QString &log, const QString &profile)
{
    QStringList homes;
    for (const QJsonObject &run : lines(log)) {
        const QJsonArray argv = run.value(QStringLiteral("argv")).toArray();
        if (argv.size() > 2 && argv.at(2).toString() == profile)
            homes.append(run.value(QStringLiteral("dshHome")).toString());
    }
    return homes;
}

// The niceness of every fake dsh run for `profile`, in order.
QList<int> dshNiceness(const QString &log, const QString &profile)
{
    QList<int> niceness;
    for (const QJsonObject &run : lines(log)) {
        const QJsonArray argv = run.value(QStringLiteral("argv")).toArray();
        if (argv.size() > 2 && argv.at(2).toString() == profile)
            niceness.append(run.value(QStringLiteral("nice")).toInt());
    }
    return niceness;
}

// test::await takes a task with a value.
QCoro::Task<bool> completed(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

} // namespace

// The automatic DeepSeek preparation: the runner's desktop update request against the stand-in
// script, and the controller's scheduling and pass against the stand-in host service, a fake
// DeepSeek desktop bundle and the fake dsh, with fixture homes in a temporary directory.
class DeepSeekPreparationTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ControllerFixture> m_fixture;
    std::unique_ptr<HostController> m_controller;
    QString m_scenario;
    QString m_dshLog;
    QString m_cliLog;
    QByteArray m_path;
    qint64 m_desktopPid = 0; // a desktop copy the test started

    QString path(const QString &relative) const { return m_fixture->directory.filePath(relative); }
    QString script() const
    {
        return bundlePath() + QStringLiteral("/Contents/Resources/host/deepseek-cli.mjs");
    }
    QString home(int n) const { return path(QStringLiteral("homes/h%1").arg(n)); }

    void scenario(const QByteArray &json) { writeFile(m_scenario, json); }

    // A DeepSeek desktop bundle in its own applications folder, its tool the fake dsh.
    void installDesktop()
    {
        const QString apps = path(QStringLiteral("apps"));
        const QString bundle = apps + QStringLiteral("/DeepSeek Harness.app");
        writeInfoPlist(bundle, {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.deepseek.dsh")},
                                {QStringLiteral("CFBundleExecutable"), QStringLiteral("DeepSeek Harness")}});
        // A real program of its own, so that a running copy is recognised by its executable.
        const QString executable = bundle + QStringLiteral("/Contents/MacOS/DeepSeek Harness");
        QDir().mkpath(QFileInfo(executable).path());
        QFile::copy(QStringLiteral("/bin/sleep"), executable);
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        put(bundle + QStringLiteral("/Contents/Resources/runtime/cli/bin/dsh"),
            "#!/bin/sh\nexec '" + nodeBinary().toUtf8() + "' '" +
                dataPath(QStringLiteral("fake-dsh.mjs")).toUtf8() + "' \"$@\"\n",
            true);
        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(apps));
    }

    void pump()
    {
        m_fixture->clock.advance(100ms);
        QCoreApplication::processEvents();
    }

    template <typename T> T run(QCoro::Task<T> task, test::CallSite where = test::CallSite::here())
    {
        const bool done = QTest::qWaitFor(
            [&] {
                pump();
                return task.isReady();
            },
            kWait);
        if (!done) {
            QTest::qFail("the task did not finish", where.file, where.line);
            return T();
        }
        return await(std::move(task));
    }

    // A bound controller whose running service has the status the test writes; `members` are
    // further members of the scenario.
    HostController &online(const QStringList &homes, const QByteArray &members = {})
    {
        scenario("{\"status\": []" + members + "}");
        HostConfiguration configuration = boundConfiguration();
        configuration.deepseekHomes = homes;
        configuration.deepseekEnabled = true;
        m_fixture->writeConfiguration(configuration);
        m_controller = m_fixture->make();
        m_controller->setAccountAccess(kAccount);
        m_controller->start();
        AppData::writePrivate("{\"state\": \"online\"}", m_fixture->data.status(), 0600);
        m_fixture->clock.advance(650ms);
        QCoreApplication::processEvents();
        return *m_controller;
    }

    // The stand-in script's runs of `command`, from its log.
    QList<QJsonObject> cliRuns(const QString &command) const
    {
        QList<QJsonObject> runs;
        for (const QJsonObject &run : lines(m_cliLog)) {
            if (run.value(QStringLiteral("command")).toString() == command)
                runs.append(run);
        }
        return runs;
    }

    // Starts the installed desktop application, as the user would, and waits until it is seen.
    bool startDesktop()
    {
        const QString executable =
            path(QStringLiteral("apps/DeepSeek Harness.app/Contents/MacOS/DeepSeek Harness"));
        if (!QProcess::startDetached(executable, {QStringLiteral("1000")}, QString(), &m_desktopPid))
            return false;
        return QTest::qWaitFor([] { return DeepSeekDesktop::isRunning(); }, kWait);
    }

    // With the desktop application running and the service's status known, one more pass, which
    // asks the application to update the first home's plug-in.
    // Waits until `passes` passes have started and none runs, moving the fake clock on while one
    // runs (the desktop update request looks at its child every 0.1 s).
    bool settled(const DeepSeekPreparationRunner &runner, int passes)
    {
        return QTest::qWaitFor(
            [&] {
                if (runner.passesStarted() == passes && !runner.isRunning())
                    return true;
                pump();
                return false;
            },
            kWait);
    }

    void passWithRunningDesktop(HostController &controller)
    {
        const auto &runner = runnerOf(controller);
        QVERIFY(QTest::qWaitFor(
            [&] {
                pump();
                return idle() && controller.status().has_value();
            },
            kWait));
        QVERIFY(startDesktop());
        const int passes = runner.passesStarted();
        controller.refreshDeepSeekPreparation();
        QVERIFY(settled(runner, passes + 1));
    }

    static const DeepSeekPreparationRunner &runnerOf(const HostController &controller)
    {
        return HostControllerParts::deepSeekPreparationRunner(controller);
    }

    bool idle() const
    {
        const auto &runner = runnerOf(*m_controller);
        return !runner.isRunning() && !runner.hasFollowUp();
    }

    int reloads() const
    {
        QFile file(m_fixture->data.log());
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("received \"reloadDeepSeek\"")) : 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(!nodeBinary().isEmpty());
        QVERIFY(QFileInfo::exists(script()));
        m_path = qgetenv("PATH");
    }

    void init()
    {
        m_fixture = std::make_unique<ControllerFixture>();
        m_scenario = path(QStringLiteral("scenario.json"));
        m_dshLog = path(QStringLiteral("dsh.log"));
        m_cliLog = path(QStringLiteral("cli.log"));
        scenario("{}");
        qputenv("VELTRANO_STANDIN_SCENARIO", m_scenario.toLocal8Bit());
        qputenv("FAKE_DSH_LOG", m_dshLog.toLocal8Bit());
        // No dsh of the machine's own.
        qputenv("PATH", QFile::encodeName(path(QStringLiteral("empty-bin"))) + ":/usr/bin:/bin");
        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(path(QStringLiteral("no-apps"))));
    }

    void cleanup()
    {
        if (m_desktopPid > 0)
            ::kill(pid_t(std::exchange(m_desktopPid, 0)), SIGKILL);
        m_controller.reset();
        m_fixture.reset();
        qunsetenv("FAKE_DSH_HANG");
        qunsetenv("FAKE_DSH_EXIT");
        qputenv("PATH", m_path);
    }

    void updateReply_data()
    {
        QTest::addColumn<QByteArray>("update");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("error");
        const QString unfinished = QStringLiteral("DeepSeek 桌面插件更新未完成。");
        QTest::newRow("updated and a line feed") << QByteArray("{\"state\": \"updated\"}") << "updated"
                                                 << "";
        QTest::newRow("current, another key ignored")
            << QByteArray("{\"raw\": \"{\\\"state\\\": \\\"current\\\", \\\"x\\\": 1}\"}") << "current"
            << "";
        QTest::newRow("deferred") << QByteArray("{\"state\": \"deferred\"}") << "deferred"
                                  << "";
        QTest::newRow("setup") << QByteArray("{\"state\": \"setup\"}") << "setup"
                               << "";
        QTest::newRow("empty output") << QByteArray("{\"raw\": \"\"}") << ""
                                      << "decoding";
        QTest::newRow("no state") << QByteArray("{\"raw\": \"{}\"}") << ""
                                  << "decoding";
        QTest::newRow("unknown state") << QByteArray("{\"state\": \"Current\"}") << ""
                                       << "decoding";
        QTest::newRow("garbage") << QByteArray("{\"raw\": \"state: current\"}") << ""
                                 << "decoding";
        QTest::newRow("exit 1 after a valid answer")
            << QByteArray("{\"state\": \"updated\", \"exitCode\": 1}") << "" << unfinished;
        // Text that is not JSON, though Qt's own reader takes it.
        QTest::newRow("unknown escape")
            << QByteArray("{\"raw\": \"{\\\"state\\\":\\\"updated\\\",\\\"x\\\":\\\"a\\\\q\\\"}\"}") << ""
            << "decoding";
        QTest::newRow("raw control character")
            << QByteArray("{\"raw\": \"{\\\"state\\\":\\\"updated\\\",\\\"x\\\":\\\"a\\u0001b\\\"}\"}") << ""
            << "decoding";
        QTest::newRow("number without integer part")
            << QByteArray("{\"raw\": \"{\\\"state\\\":\\\"updated\\\",\\\"x\\\":.5e1}\"}") << ""
            << "decoding";
        QTest::newRow("number ending in a point")
            << QByteArray("{\"raw\": \"{\\\"state\\\":\\\"updated\\\",\\\"x\\\":5.}\"}") << ""
            << "decoding";
    }

    void updateReply()
    {
        QFETCH(QByteArray, update);
        QFETCH(QString, state);
        QFETCH(QString, error);
        scenario("{\"deepseekCli\": {\"log\": \"" + m_cliLog.toUtf8() + "\", \"update\": " + update + "}}");
        DeepSeekPreparationRunner runner(m_fixture->clock);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DSH_HOME"));
        QString outcome;
        try {
            outcome = toString(run(runner.updateRunningDesktop(
                nodeBinary(), script(), home(1), m_fixture->data.directory(), environment, {})));
        } catch (const SystemError &failure) {
            QCOMPARE(failure.domain(), kDecodingDomain);
            outcome = QStringLiteral("decoding");
        } catch (const AppError &failure) {
            outcome = failure.message();
        }
        QCOMPARE(outcome, state.isEmpty() ? error : state);
        const auto runs = lines(m_cliLog);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].value(QStringLiteral("command")).toString(),
                 QStringLiteral("update-desktop-plugin"));
        QCOMPARE(runs[0].value(QStringLiteral("arguments")).toArray(),
                 (QJsonArray{QStringLiteral("--home"), home(1), QStringLiteral("--state-dir"),
                             m_fixture->data.directory()}));
        QVERIFY(runs[0].value(QStringLiteral("dshHome")).isNull());
    }

    // A script that never answers is ended at the deadline.
    void updateThatNeverEndsIsTerminated()
    {
        scenario("{\"deepseekCli\": {\"log\": \"" + m_cliLog.toUtf8() +
                 "\", \"update\": {\"never\": true}}}");
        DeepSeekPreparationRunner runner(m_fixture->clock);
        auto task = runner.updateRunningDesktop(nodeBinary(), script(), home(1), m_fixture->data.directory(),
                                                QProcessEnvironment::systemEnvironment(), {});
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_cliLog).size(), 1, kWait);
        const qint64 pid = lines(m_cliLog)[0].value(QStringLiteral("pid")).toInteger();
        m_fixture->clock.advance(DeepSeekPreparationRunner::kUpdateLimit);
        QVERIFY_THROWS_EXCEPTION(AppError, run(std::move(task)));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)), kWait);
    }

    // A pass that throws is logged by the kind of its failure, never by its text (which may quote
    // a server), and whatever it throws.
    void failedPassLogsItsKindOnly_data()
    {
        QTest::addColumn<bool>("exception");
        QTest::addColumn<QString>("kind");
        QTest::newRow("system error") << true << "pass failed: posix 13";
        QTest::newRow("not an exception") << false << "pass failed with an unknown error";
    }

    void failedPassLogsItsKindOnly()
    {
        QFETCH(bool, exception);
        QFETCH(QString, kind);
        DeepSeekPreparationRunner runner(m_fixture->clock);
        const CapturedLog log("veltrano.host");
        std::optional<bool> again;
        runner.start(
            [exception](std::stop_token) -> QCoro::Task<bool> {
                if (exception)
                    throw SystemError(QStringLiteral("posix"), 13,
                                      QStringLiteral("server says: token abc123"));
                throw 7;
                co_return true;
            },
            [&again](bool value) { again = value; });
        QTRY_VERIFY(again.has_value());
        QCOMPARE(*again, false);
        const QStringList passes = log.messages().filter(QStringLiteral("DeepSeek preparation pass"));
        QCOMPARE(passes.size(), 1);
        QVERIFY2(passes.constFirst().contains(kind), qPrintable(passes.constFirst()));
        QVERIFY(!passes.constFirst().contains(QStringLiteral("server says")));
    }

    void updateCancelledBeforeStartsNothing()
    {
        scenario("{\"deepseekCli\": {\"log\": \"" + m_cliLog.toUtf8() + "\"}}");
        DeepSeekPreparationRunner runner(m_fixture->clock);
        std::stop_source stop;
        stop.request_stop();
        QVERIFY_THROWS_EXCEPTION(Cancelled, run(runner.updateRunningDesktop(
                                                nodeBinary(), script(), home(1), m_fixture->data.directory(),
                                                QProcessEnvironment(), stop.get_token())));
        QVERIFY(lines(m_cliLog).isEmpty());
    }

    // A stop while the script runs is reported only once the script is gone.
    void updateStoppedEndsTheChildFirst()
    {
        scenario("{\"deepseekCli\": {\"log\": \"" + m_cliLog.toUtf8() +
                 "\", \"update\": {\"never\": true}}}");
        DeepSeekPreparationRunner runner(m_fixture->clock);
        std::stop_source stop;
        auto task = runner.updateRunningDesktop(nodeBinary(), script(), home(1), m_fixture->data.directory(),
                                                QProcessEnvironment::systemEnvironment(), stop.get_token());
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_cliLog).size(), 1, kWait);
        const qint64 pid = lines(m_cliLog)[0].value(QStringLiteral("pid")).toInteger();
        stop.request_stop();
        QVERIFY(!task.isReady());
        QVERIFY(QTest::qWaitFor([&task] { return task.isReady(); }, kWait));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
        QVERIFY_THROWS_EXCEPTION(Cancelled, await(std::move(task)));
    }

    // The pass that a stop cancels ends only once its dsh is gone (this one ignores SIGTERM), so
    // the pass after the next start never meets it still at work on the same home.
    void passAfterStopAndStartWaitsForTheCancelledDsh()
    {
        installDesktop();
        put(home(1) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        const QByteArray runs = path(QStringLiteral("dsh.runs")).toUtf8();
        const QString overlaps = path(QStringLiteral("dsh.overlaps"));
        // Each run notes the earlier runs still alive; the first hangs, the next ones fail.
        put(path(QStringLiteral("apps/DeepSeek Harness.app/Contents/Resources/runtime/cli/bin/dsh")),
            "#!/bin/sh\nfor pid in $(cat '" + runs +
                "' 2>/dev/null); do\n  kill -0 $pid 2>/dev/null && echo $pid >> '" + overlaps.toUtf8() +
                "'\ndone\necho $$ >> '" + runs + "'\n[ $(wc -l < '" + runs +
                "') -gt 1 ] && exit 3\ntrap '' TERM\nexec sleep 600\n",
            true);
        const auto runCount = [&runs] { return int(contents(QString::fromUtf8(runs)).count('\n')); };
        HostController &controller = online({home(1)});
        QTRY_COMPARE_WITH_TIMEOUT(runCount(), 1, kWait);
        controller.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.hasService(), kWait);
        controller.start();
        QVERIFY(controller.hasService());
        QTRY_VERIFY_WITH_TIMEOUT(runCount() >= 2, kWait);
        QCOMPARE(contents(overlaps), QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(idle(), kWait);
    }

    // Desktop installed, not running: the first home's current plug-in makes it the prepared
    // home, the second is changed with its own DSH_HOME, and the service reloads.
    void secondHomeIsChangedWithItsOwnHome()
    {
        installDesktop();
        put(home(1) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        HostController &controller = online({home(1)});
        QTRY_VERIFY_WITH_TIMEOUT(reloads() >= 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runnerOf(controller).passesStarted() == 1, kWait);
        QCOMPARE(dshHomes(m_dshLog, QStringLiteral("desktop")), QStringList{home(1)});
        QCOMPARE(controller.deepSeekPreparation().preparedDesktopHome, std::optional<QString>(home(1)));
        QVERIFY(controller.deepSeekPreparation().hasRuntime);
        QVERIFY(controller.deepSeekPreparation().canOpenDesktop);
        QVERIFY(!controller.deepSeekPreparation().issue);
        QTRY_VERIFY_WITH_TIMEOUT(reloads() >= 2, kWait);

        put(home(2) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        const int before = reloads();
        controller.addDeepSeekHome(home(2));
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runnerOf(controller).passesStarted() == 2, kWait);
        QCOMPARE(dshHomes(m_dshLog, QStringLiteral("desktop")), (QStringList{home(1), home(2)}));
        QCOMPARE(dshHomes(m_dshLog, QStringLiteral("web")), (QStringList{home(1), home(2)}));
        QCOMPARE(controller.deepSeekPreparation().preparedDesktopHome, std::optional<QString>(home(1)));
        QVERIFY(!controller.deepSeekPreparation().desktopGuidance);
        QVERIFY(!controller.deepSeekPreparation().isPreparing);
        // The setting's own reload, then the pass's.
        QTRY_VERIFY_WITH_TIMEOUT(reloads() >= before + 2, kWait);
    }

    // A desktop profile without package.json waits for the user in the desktop application.
    void desktopProfileWithoutManifestIsGuidance()
    {
        installDesktop();
        QDir().mkpath(home(1));
        HostController &controller = online({home(1)});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runnerOf(controller).passesStarted() == 1, kWait);
        QVERIFY(dshHomes(m_dshLog, QStringLiteral("desktop")).isEmpty());
        QCOMPARE(controller.deepSeekPreparation().desktopGuidance,
                 std::optional<DeepSeekDesktopGuidance>(DeepSeekDesktopGuidance{home(1), false}));
        QVERIFY(!controller.deepSeekPreparation().preparedDesktopHome);
    }

    void noRuntimeRunsNothing()
    {
        HostController &controller = online({home(1)});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runnerOf(controller).passesStarted() == 1, kWait);
        QVERIFY(lines(m_dshLog).isEmpty());
        QVERIFY(!controller.deepSeekPreparation().hasRuntime);
        QVERIFY(!controller.deepSeekPreparation().canOpenDesktop);
        QVERIFY(!controller.deepSeekPreparation().isPreparing);
        QVERIFY(!QFileInfo::exists(m_fixture->data.directory() + QStringLiteral("/DeepSeek Plugins")));
    }

    // Two failures: only the first is published; the rest is still prepared.
    void onlyTheFirstFailureIsPublished()
    {
        installDesktop();
        put(home(1) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        qputenv("FAKE_DSH_EXIT", "3");
        HostController &controller = online({home(1), home(2)});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runnerOf(controller).passesStarted() == 1, kWait);
        QCOMPARE(dshHomes(m_dshLog, QStringLiteral("web")), (QStringList{home(1), home(2)}));
        const auto issue = controller.deepSeekPreparation().issue;
        QVERIFY(issue);
        QVERIFY2(
            issue->startsWith(connectionLabel(DeepSeekProfile::desktop) + QStringLiteral(" 连接准备失败。")),
            qUtf8Printable(*issue));
    }

    // Requests during a pass leave one recorded request: one more pass, without progress.
    void requestsDuringAPassMakeOneMorePass()
    {
        installDesktop();
        put(home(1) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        qputenv("FAKE_DSH_HANG", "1");
        HostController &controller = online({home(1)});
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_dshLog).size(), 1, kWait);
        QVERIFY(controller.deepSeekPreparation().isPreparing);
        for (int i = 0; i < 3; ++i)
            controller.refreshDeepSeekPreparation();
        QCOMPARE(runnerOf(controller).passesStarted(), 1);
        qunsetenv("FAKE_DSH_HANG");
        m_fixture->clock.advance(DeepSeekPluginInstallation::kCommandLimit);
        QTRY_COMPARE_WITH_TIMEOUT(runnerOf(controller).passesStarted(), 2, kWait);
        QVERIFY(!controller.deepSeekPreparation().isPreparing);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), kWait);
        QCOMPARE(runnerOf(controller).passesStarted(), 2);
        // The first pass's overrun, then the second pass's own change.
        QCOMPARE(dshHomes(m_dshLog, QStringLiteral("desktop")), (QStringList{home(1), home(1)}));
        QCOMPARE(controller.deepSeekPreparation().preparedDesktopHome, std::optional<QString>(home(1)));
        QVERIFY(!controller.deepSeekPreparation().issue);
    }

    // A stop while the pass waits: the pass ends, publishes nothing and nothing follows.
    void stopWhileWaitingPublishesNothing()
    {
        installDesktop();
        put(home(1) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        qputenv("FAKE_DSH_HANG", "1");
        HostController &controller = online({home(1)});
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_dshLog).size(), 1, kWait);
        const qint64 pid = lines(m_dshLog)[0].value(QStringLiteral("pid")).toInteger();
        controller.refreshDeepSeekPreparation(); // recorded, then cleared by the stop
        controller.stop();
        QTRY_VERIFY_WITH_TIMEOUT(idle(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)), kWait);
        QCOMPARE(controller.deepSeekPreparation(), DeepSeekPreparation());
        QCOMPARE(runnerOf(controller).passesStarted(), 1);
    }

    void switchingOffCancelsThePass()
    {
        installDesktop();
        put(home(1) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        qputenv("FAKE_DSH_HANG", "1");
        HostController &controller = online({home(1)});
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_dshLog).size(), 1, kWait);
        controller.setDeepSeekEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), kWait);
        QCOMPARE(controller.deepSeekPreparation(), DeepSeekPreparation());
        QCOMPARE(runnerOf(controller).passesStarted(), 1);
    }

    void retry_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("fails");
        QTest::newRow("ok") << QByteArray("ok") << false;
        QTest::newRow("false") << QByteArray("false") << true;
        QTest::newRow("no answer") << QByteArray("never") << true;
    }

    void retry()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, fails);
        HostController &controller = online({home(1)});
        QTRY_VERIFY_WITH_TIMEOUT(idle(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(HostControllerParts::supervisor(controller).pipe()->pendingCount() == 0,
                                 kWait);
        scenario("{\"status\": [], \"commands\": {\"reloadDeepSeek\": {\"reply\": \"" + reply + "\"}}}");
        // The stand-in reads its scenario at its start: restart it with the new one.
        controller.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.hasService(), kWait);
        controller.start();
        AppData::writePrivate("{\"state\": \"online\"}", m_fixture->data.status(), 0600);
        m_fixture->clock.advance(650ms);
        QTRY_VERIFY_WITH_TIMEOUT(controller.status(), kWait);
        const int before = reloads();
        controller.retryDeepSeekPreparation();
        QVERIFY(controller.deepSeekRetrying());
        QVERIFY(controller.deepSeekPreparation().isPreparing);
        controller.retryDeepSeekPreparation(); // ignored while the first waits
        QTRY_VERIFY_WITH_TIMEOUT(reloads() > before, kWait);
        if (reply == "never")
            m_fixture->clock.advance(30s);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.deepSeekRetrying(), kWait);
        QCOMPARE(controller.deepSeekRetryProblem().has_value(), fails);
        if (fails)
            QCOMPARE(*controller.deepSeekRetryProblem(), QStringLiteral("无法重新加载 DeepSeek 本机设置。"));
    }

    // A shell reads every word of the ACP line back unchanged, a home with a quote and a space too.
    void acpLineReadsBackInBash_data()
    {
        QTest::addColumn<bool>("mobileApprovals");
        QTest::newRow("without phone approvals") << false;
        QTest::newRow("with phone approvals") << true;
    }

    void acpLineReadsBackInBash()
    {
        QFETCH(bool, mobileApprovals);
        const HostCommand host{QStringLiteral("/usr/bin/node"), QStringLiteral("/b/deepseek-cli.mjs")};
        const QString home = QStringLiteral("/tmp/it's a home/$HOME `x`");
        const QString line = HostController::deepSeekACPCommandLine(
            host, QStringLiteral("/t/dsh"), home, QStringLiteral("/d a/t"), mobileApprovals);
        QVERIFY(!line.endsWith(QLatin1Char('\n')));
        QVERIFY(line.startsWith(QStringLiteral("'/usr/bin/node' '/b/deepseek-cli.mjs' 'acp' '--dsh' ")));
        QVERIFY(line.endsWith(mobileApprovals ? QStringLiteral(" '--mobile-approvals'")
                                              : QStringLiteral(" '/d a/t'")));
        QProcess bash;
        bash.start(QStringLiteral("/bin/bash"),
                   {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' ") + line});
        QVERIFY(bash.waitForFinished(kWait));
        QStringList expected{host.node,
                             host.script,
                             QStringLiteral("acp"),
                             QStringLiteral("--dsh"),
                             QStringLiteral("/t/dsh"),
                             QStringLiteral("--home"),
                             home,
                             QStringLiteral("--state-dir"),
                             QStringLiteral("/d a/t")};
        if (mobileApprovals)
            expected.append(QStringLiteral("--mobile-approvals"));
        QCOMPARE(QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 expected);
    }

    // The editor profile is prepared with its own home, then the command is copied; a second
    // request finds it current and runs nothing.
    void acpCommandIsPreparedAndCopied()
    {
        installDesktop();
        put(home(1) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        HostController &controller = online({home(1)});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runnerOf(controller).passesStarted() == 1, kWait);
        QVERIFY(await(completed(controller.prepareDeepSeekACPCommand(home(1), false))));
        QCOMPARE(dshHomes(m_dshLog, QStringLiteral("acp")), QStringList{home(1)});
        // The user's request runs at our own priority, the automatic pass behind it.
        errno = 0;
        const int ours = ::getpriority(PRIO_PROCESS, 0);
        QCOMPARE(errno, 0);
        QCOMPARE(dshNiceness(m_dshLog, QStringLiteral("acp")), QList<int>{ours});
        const int background = std::min(ours + DeepSeekPluginInstallation::kBackgroundNiceness, 19);
        QCOMPARE(dshNiceness(m_dshLog, QStringLiteral("web")), QList<int>{background});
        QCOMPARE(controller.deepseekPluginNotice(),
                 std::optional<QString>(
                     QStringLiteral("ACP 启动命令已复制。请将它设为外部 ACP 客户端的启动命令。")));
        QVERIFY(!controller.deepseekPluginProblem());
        QCOMPARE(m_fixture->desktop.copied.size(), 1);
        QVERIFY(m_fixture->desktop.copied[0].contains(TerminalScripts::quoted(home(1))));
        QVERIFY(!controller.deepseekPluginBusy());

        QVERIFY(await(controller.changeDeepSeekPlugin(DeepSeekProfile::acp, home(1))));
        QCOMPARE(dshHomes(m_dshLog, QStringLiteral("acp")).size(), 1);
        QCOMPARE(controller.deepseekPluginNotice(),
                 std::optional<QString>(QStringLiteral("已准备好 ACP 连接，请重新运行你的程序。")));
        QVERIFY(
            !await(controller.changeDeepSeekPlugin(DeepSeekProfile::acp, path(QStringLiteral("elsewhere")))));
    }

    // A request during an automatic pass cancels and awaits it, installs, then one pass follows;
    // a second request meanwhile is refused.
    void requestDuringAPassWaitsForIt()
    {
        installDesktop();
        put(home(1) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        qputenv("FAKE_DSH_HANG", "1");
        HostController &controller = online({home(1)});
        QTRY_COMPARE_WITH_TIMEOUT(lines(m_dshLog).size(), 1, kWait);
        const qint64 pid = lines(m_dshLog)[0].value(QStringLiteral("pid")).toInteger();
        qunsetenv("FAKE_DSH_HANG");
        auto request = controller.changeDeepSeekPlugin(DeepSeekProfile::sdk, home(1));
        QVERIFY(controller.deepseekPluginBusy());
        QVERIFY(!await(controller.changeDeepSeekPlugin(DeepSeekProfile::web, home(1))));
        QVERIFY(await(std::move(request)));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)), kWait);
        QCOMPARE(dshHomes(m_dshLog, QStringLiteral("sdk")), QStringList{home(1)});
        QVERIFY(!controller.deepseekPluginBusy());
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runnerOf(controller).passesStarted() == 2, kWait);
    }

    // While a plug-in request waits for its dsh, a refresh starts no pass and so no second dsh;
    // once the request has ended, exactly the one recorded pass follows.
    void noPassWhileARequestRuns()
    {
        const QString gate = path(QStringLiteral("gate"));
        installDesktop();
        put(home(1) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        HostController &controller = online({home(1)});
        const auto &runner = runnerOf(controller);
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runner.passesStarted() == 1, kWait);
        const int passes = runner.passesStarted();
        const qsizetype runs = lines(m_dshLog).size();
        qputenv("FAKE_DSH_GATE", QFile::encodeName(gate));
        const auto ungate = qScopeGuard([] { qunsetenv("FAKE_DSH_GATE"); });

        auto request = controller.changeDeepSeekPlugin(DeepSeekProfile::sdk, home(1));
        QTRY_COMPARE_WITH_TIMEOUT(dshHomes(m_dshLog, QStringLiteral("sdk")), QStringList{home(1)}, kWait);
        QVERIFY(controller.deepseekPluginBusy());
        controller.refreshDeepSeekPreparation();
        QVERIFY(!runner.isRunning());
        QCOMPARE(runner.passesStarted(), passes);
        QCoreApplication::processEvents();
        QCOMPARE(lines(m_dshLog).size(), runs + 1);

        writeFile(gate, "");
        QVERIFY(await(std::move(request)));
        QVERIFY(!controller.deepseekPluginBusy());
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runner.passesStarted() == passes + 1, kWait);
    }

    void copyingThePathNeedsTheConnection()
    {
        HostController &controller = online({home(1)});
        QVERIFY(controller.copyDeepSeekDesktopPluginPath());
        QCOMPARE(m_fixture->desktop.copied.size(), 1);
        QVERIFY(m_fixture->desktop.copied[0].endsWith(QStringLiteral("/veltrano-deepseek-bridge.tgz")));
        QVERIFY(QFileInfo::exists(m_fixture->desktop.copied[0]));
        controller.setDeepSeekEnabled(false);
        QVERIFY(!controller.copyDeepSeekDesktopPluginPath());
        QCOMPARE(m_fixture->desktop.copied.size(), 1);
        QVERIFY(!controller.deepseekPluginProblem());
    }

    void desktopHomeChoice_data()
    {
        QTest::addColumn<QStringList>("approved");
        QTest::addColumn<QString>("prepared");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("chosen");
        const QStringList two{QStringLiteral("/a"), QStringLiteral("/b")};
        QTest::newRow("given wins") << two << "/b"
                                    << "/c"
                                    << "/c";
        QTest::newRow("prepared and approved") << two << "/b"
                                               << ""
                                               << "/b";
        QTest::newRow("prepared, no longer approved") << two << "/x"
                                                      << ""
                                                      << "/a";
        QTest::newRow("nothing prepared") << two << ""
                                          << ""
                                          << "/a";
        QTest::newRow("default home") << QStringList{HostConfiguration::defaultDeepSeekHome()} << ""
                                      << "" << HostConfiguration::defaultDeepSeekHome();
    }

    void desktopHomeChoice()
    {
        QFETCH(QStringList, approved);
        QFETCH(QString, prepared);
        QFETCH(QString, given);
        QFETCH(QString, chosen);
        DeepSeekPreparation preparation;
        if (!prepared.isEmpty())
            preparation.preparedDesktopHome = prepared;
        QCOMPARE(HostController::deepSeekDesktopHome(
                     given.isEmpty() ? std::nullopt : std::optional<QString>(given), preparation, approved),
                 chosen);
    }

    // systemd-run gets exactly the two variables; a running copy is not started again.
    void openingTheDesktopAddsItsEnvironment()
    {
        installDesktop();
        const QString bin = path(QStringLiteral("empty-bin"));
        const QString calls = path(QStringLiteral("systemd-run.calls"));
        const QString pidFile = path(QStringLiteral("desktop.pid"));
        put(bin + QStringLiteral("/systemd-run"),
            "#!/bin/bash\nprintf '%s\\n' \"$@\" >> '" + calls.toUtf8() + "'\necho --- >> '" + calls.toUtf8() +
                "'\n# Out of systemd-run's process group, which ends with it.\nsetsid \"${@: -1}\" 1000 "
                "</dev/null >/dev/null 2>&1 &\npid=$!\n"
                // Like Type=exec: back once the program runs.
                "target=$(readlink -f \"${@: -1}\")\n"
                "while [ \"$(readlink /proc/$pid/exe)\" != \"$target\" ]; do sleep 0.01; done\n"
                "echo $pid > '" +
                pidFile.toUtf8() + "'\n",
            true);
        // A user manager that answers.
        put(bin + QStringLiteral("/systemctl"),
            "#!/bin/sh\n[ \"$2\" = show-environment ] && exec echo PATH=/usr/bin:/bin\ncat '" +
                pidFile.toUtf8() + "'\n",
            true);
        HostController &controller = online({home(1), home(2)});

        QVERIFY(!await(controller.openDeepSeekDesktop(path(QStringLiteral("not-approved")))));
        QCOMPARE(controller.problem(),
                 std::optional<QString>(QStringLiteral("请先允许此 Harness 数据目录。")));
        QVERIFY(!QFileInfo::exists(calls));

        QVERIFY(await(controller.openDeepSeekDesktop(home(2))));
        QVERIFY(!controller.problem());
        m_desktopPid = readFile(pidFile).trimmed().toLongLong();
        QVERIFY(m_desktopPid > 0);
        const QStringList arguments =
            QString::fromUtf8(readFile(calls)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList setenv;
        for (const QString &argument : arguments) {
            if (argument.startsWith(QStringLiteral("--setenv")))
                setenv.append(argument);
        }
        QCOMPARE(setenv,
                 (QStringList{QStringLiteral("--setenv=DSH_HOME=") + home(2),
                              QStringLiteral("--setenv=VELTRANO_STATE_DIR=") + m_fixture->data.directory()}));

        QVERIFY(await(controller.openDeepSeekDesktop(std::nullopt)));
        QCOMPARE(QString::fromUtf8(readFile(calls)).count(QStringLiteral("---")), 1);
    }

    // The workspace's own description of a failed opening reaches the user, directly and
    // through the guidance.
    void failedOpeningShowsItsDescription()
    {
        installDesktop();
        QVERIFY(QDir().mkpath(home(1))); // guidance for it
        const QString bin = path(QStringLiteral("empty-bin"));
        put(bin + QStringLiteral("/systemd-run"), "#!/bin/sh\nexit 1\n", true);
        put(bin + QStringLiteral("/systemctl"), "#!/bin/sh\necho PATH=/usr/bin:/bin\n", true);
        HostController &controller = online({home(1)});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && controller.deepSeekPreparation().desktopGuidance, kWait);
        const QString refused = QStringLiteral("无法打开 DeepSeek Harness：用户服务管理器没有启动它。");

        QVERIFY(!await(controller.openDeepSeekDesktop(home(1))));
        QCOMPARE(controller.problem(), std::optional<QString>(refused));
        QVERIFY(!await(controller.beginDeepSeekDesktopGuidance()));
        QCOMPARE(controller.deepseekPluginProblem(), std::optional<QString>(refused));
        QCOMPARE(m_fixture->desktop.copied.size(), 1); // the path was copied first
    }

    void openingWithoutTheDesktopFails()
    {
        HostController &controller = online({home(1)});
        QVERIFY(!await(controller.openDeepSeekDesktop(std::nullopt)));
        QCOMPARE(controller.problem(),
                 std::optional<QString>(QStringLiteral("找不到 DeepSeek Harness 桌面应用。")));
        QVERIFY(!await(controller.beginDeepSeekDesktopGuidance())); // no guidance: no message
        QVERIFY(!controller.deepseekPluginProblem());
    }
    // The shared terminal session: the generated script, run by bash in the fake terminal, starts
    // the stand-in script on the first approved home (a quote and a space in its path), in the
    // first available project, with our data directory; without a terminal program the problem
    // is published.
    void sharedTerminal_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("runs in the terminal") << true;
        QTest::newRow("no terminal program") << false;
    }

    void sharedTerminal()
    {
        QFETCH(bool, terminal);
        const QString terminalLog = path(QStringLiteral("terminal.log"));
        const QString output = path(QStringLiteral("terminal.out"));
        const QString program =
            terminal ? dataPath(QStringLiteral("fakes/fake-terminal")) : path(QStringLiteral("no-terminal"));
        qputenv("VELTRANO_TERMINAL", QFile::encodeName(program));
        qputenv("VELTRANO_FAKE_TERMINAL_LOG", QFile::encodeName(terminalLog));
        qputenv("VELTRANO_FAKE_TERMINAL_OUTPUT", QFile::encodeName(output));
        const QString first = path(QStringLiteral("homes/it's a home"));
        HostController &controller =
            online({first, home(1)}, ", \"deepseekCli\": {\"log\": \"" + m_cliLog.toUtf8() + "\"}");
        const QString project = path(QStringLiteral("a project"));
        QVERIFY(QDir().mkpath(project));
        await(controller.projects(ProjectCommand::add(QUrl::fromLocalFile(project))));

        const bool opened = await(controller.openDeepSeekTerminal(), 30s);
        qunsetenv("VELTRANO_TERMINAL");
        qunsetenv("VELTRANO_FAKE_TERMINAL_LOG");
        qunsetenv("VELTRANO_FAKE_TERMINAL_OUTPUT");
        QCOMPARE(opened, terminal);
        const QString script = m_fixture->data.file(QStringLiteral("deepseek-shared.command"));
        if (!terminal) {
            QVERIFY(controller.problem());
            QVERIFY2(controller.problem()->startsWith(QStringLiteral("找不到终端程序 ")),
                     qUtf8Printable(*controller.problem()));
            QVERIFY(cliRuns(QStringLiteral("terminal")).isEmpty());
            return;
        }
        QVERIFY(!controller.problem());
        // The terminal ran the script, which started the session; it prompts, then ends with its
        // input (the terminal's is the null device).
        QTRY_VERIFY_WITH_TIMEOUT(contents(output).contains("dsh> "), kWait);
        const QList<QByteArray> given = contents(terminalLog).split('\0');
        QCOMPARE(given.mid(0, 2), (QList<QByteArray>{"-e", QFile::encodeName(script)}));
        const auto runs = cliRuns(QStringLiteral("terminal"));
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].value(QStringLiteral("arguments")).toArray(),
                 (QJsonArray{QStringLiteral("--home"), first, QStringLiteral("--cwd"), project,
                             QStringLiteral("--state-dir"), m_fixture->data.directory()}));
        QJsonObject session;
        for (const QByteArray &line : contents(output).split('\n')) {
            if (line.startsWith('{'))
                session = QJsonDocument::fromJson(line).object();
        }
        QCOMPARE(session.value(QStringLiteral("home")).toString(), first);
        QCOMPARE(session.value(QStringLiteral("cwd")).toString(), project);
        QTRY_VERIFY_WITH_TIMEOUT(
            !QFileInfo::exists(
                QStringLiteral("/proc/%1").arg(runs[0].value(QStringLiteral("pid")).toInteger())),
            kWait);
    }

    // The pass inside the controller while the desktop application runs: its own tool is never
    // run on the desktop profile; the application is asked once, and its answer decides.
    void runningDesktop_data()
    {
        QTest::addColumn<QByteArray>("update");
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<bool>("guidance");
        QTest::addColumn<bool>("followUp");
        QTest::newRow("current") << QByteArray("{\"state\": \"current\"}") << true << false << false;
        QTest::newRow("updated") << QByteArray("{\"state\": \"updated\"}") << true << false << false;
        QTest::newRow("deferred") << QByteArray("{\"state\": \"deferred\"}") << false << false << true;
        QTest::newRow("setup") << QByteArray("{\"state\": \"setup\"}") << false << true << true;
        QTest::newRow("fails") << QByteArray("{\"exitCode\": 1}") << false << false << true;
    }

    void runningDesktop()
    {
        QFETCH(QByteArray, update);
        QFETCH(bool, prepared);
        QFETCH(bool, guidance);
        QFETCH(bool, followUp);
        installDesktop();
        QVERIFY(QDir().mkpath(home(1))); // its desktop profile still to be set up
        HostController &controller = online({home(1)}, ", \"deepseekCli\": {\"log\": \"" + m_cliLog.toUtf8() +
                                                           "\", \"update\": " + update + "}");
        const auto &runner = runnerOf(controller);
        passWithRunningDesktop(controller);
        if (QTest::currentTestFailed())
            return;

        const auto requests = cliRuns(QStringLiteral("update-desktop-plugin"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].value(QStringLiteral("arguments")).toArray(),
                 (QJsonArray{QStringLiteral("--home"), home(1), QStringLiteral("--state-dir"),
                             m_fixture->data.directory()}));
        QVERIFY(dshHomes(m_dshLog, QStringLiteral("desktop")).isEmpty());
        const DeepSeekPreparation &record = controller.deepSeekPreparation();
        QCOMPARE(record.preparedDesktopHome, prepared ? std::optional<QString>(home(1)) : std::nullopt);
        QCOMPARE(record.desktopGuidance,
                 guidance ? std::optional(DeepSeekDesktopGuidance{home(1), false}) : std::nullopt);
        QVERIFY(!record.issue);
        QVERIFY(record.hasRuntime);
        QCOMPARE(runner.hasFollowUp(), followUp);
        if (QTest::currentDataTag() != QLatin1String("fails"))
            return;

        // After the failed request the passes every 5 s leave the application alone until 30 s
        // have passed.
        for (int i = 1; i <= 6; ++i) {
            QVERIFY(runner.hasFollowUp());
            const int passes = runner.passesStarted();
            m_fixture->clock.advance(DeepSeekPreparationRunner::kFollowUpDelay);
            QVERIFY(runner.isRunning());
            QVERIFY(settled(runner, passes + 1));
            QCOMPARE(cliRuns(QStringLiteral("update-desktop-plugin")).size(), i < 6 ? 1 : 2);
            QVERIFY(!controller.deepSeekPreparation().issue);
        }
    }

    // The running application answers "deferred" for the home an earlier pass published as
    // prepared: it stays the prepared home, although its files do not show the plug-in.
    void deferredKeepsThePublishedPreparedHome()
    {
        installDesktop();
        QVERIFY(QDir().mkpath(home(1))); // no plug-in in its files
        const QByteArray log = "\"log\": \"" + m_cliLog.toUtf8() + "\"";
        HostController &controller =
            online({home(1)}, ", \"deepseekCli\": {" + log + ", \"update\": {\"state\": \"current\"}}");
        passWithRunningDesktop(controller);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(controller.deepSeekPreparation().preparedDesktopHome, std::optional<QString>(home(1)));

        scenario("{\"status\": [], \"deepseekCli\": {" + log + ", \"update\": {\"state\": \"deferred\"}}}");
        const auto &runner = runnerOf(controller);
        const int passes = runner.passesStarted();
        controller.refreshDeepSeekPreparation();
        QVERIFY(settled(runner, passes + 1));
        QCOMPARE(cliRuns(QStringLiteral("update-desktop-plugin")).size(), 2);
        QCOMPARE(controller.deepSeekPreparation().preparedDesktopHome, std::optional<QString>(home(1)));
        QVERIFY(!controller.deepSeekPreparation().desktopGuidance);
        QVERIFY(runner.hasFollowUp());
    }

    // The desktop guidance's home, once the service reports it connected, becomes the prepared
    // home: between passes through the status read, and at the end of a pass that finds it so.
    void connectedGuidanceHomeBecomesThePreparedHome_data()
    {
        QTest::addColumn<bool>("betweenPasses");
        QTest::newRow("between passes") << true;
        QTest::newRow("at the end of a pass") << false;
    }
    void connectedGuidanceHomeBecomesThePreparedHome()
    {
        QFETCH(bool, betweenPasses);
        installDesktop();
        QVERIFY(QDir().mkpath(home(1))); // no package.json: the user must act in the application
        HostController &controller = online({home(1)});
        const auto &runner = runnerOf(controller);
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runner.passesStarted() == 1, kWait);
        QCOMPARE(controller.deepSeekPreparation().desktopGuidance,
                 std::optional(DeepSeekDesktopGuidance{home(1), false}));
        const QByteArray connected = "{\"state\": \"online\", \"deepSeekConnectedDesktopHomes\": [\"" +
                                     QFileInfo(home(1)).canonicalFilePath().toUtf8() + "\"]}";
        if (betweenPasses) {
            AppData::writePrivate(connected, m_fixture->data.status(), 0600);
            m_fixture->clock.advance(650ms);
            QCoreApplication::processEvents();
            QCOMPARE(runner.passesStarted(), 1);
        } else {
            // Read while no guidance is published, so that only the next pass can apply it.
            controller.setDeepSeekEnabled(false);
            AppData::writePrivate(connected, m_fixture->data.status(), 0600);
            m_fixture->clock.advance(650ms);
            QCoreApplication::processEvents();
            QVERIFY(controller.status() && controller.status()->deepSeekConnectedDesktopHomes);
            QCOMPARE(controller.deepSeekPreparation(), DeepSeekPreparation());
            controller.setDeepSeekEnabled(true);
            QTRY_VERIFY_WITH_TIMEOUT(idle() && runner.passesStarted() == 2, kWait);
        }
        QCOMPARE(controller.deepSeekPreparation().preparedDesktopHome, std::optional<QString>(home(1)));
        QVERIFY(!controller.deepSeekPreparation().desktopGuidance);
    }

    // A pass that wants to run again while a request is recorded serves the request at once and
    // starts no 5 s follow-up of its own: when the requested pass needs none, all is quiet.
    void servedRequestStartsNoFollowUp()
    {
        installDesktop();
        QVERIFY(QDir().mkpath(home(1)));
        HostController &controller = online({home(1)}, ", \"deepseekCli\": {\"log\": \"" + m_cliLog.toUtf8() +
                                                           "\", \"update\": {\"never\": true}}");
        const auto &runner = runnerOf(controller);
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runner.passesStarted() == 1 && controller.status(), kWait);
        QVERIFY(startDesktop());
        controller.refreshDeepSeekPreparation();
        // The pass waits for the application's answer; a request is recorded meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(cliRuns(QStringLiteral("update-desktop-plugin")).size(), 1, kWait);
        controller.refreshDeepSeekPreparation();
        QCOMPARE(runner.passesStarted(), 2);
        // The application quits, so the requested pass has nothing to wait for.
        ::kill(pid_t(std::exchange(m_desktopPid, 0)), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!DeepSeekDesktop::isRunning(), kWait);

        // The unanswered request ends at its limit: the pass wants to run again.
        m_fixture->clock.advance(DeepSeekPreparationRunner::kUpdateLimit);
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runner.passesStarted() == 3, kWait);
        m_fixture->clock.advance(DeepSeekPreparationRunner::kFollowUpDelay);
        QCoreApplication::processEvents();
        QVERIFY(!runner.isRunning());
        QCOMPARE(runner.passesStarted(), 3);
        QCOMPARE(cliRuns(QStringLiteral("update-desktop-plugin")).size(), 1);
    }

    // A request that may run cancels the 5 s follow-up wait: its pass runs at once, and the
    // cancelled follow-up never starts a pass of its own.
    void requestDuringTheFollowUpWait()
    {
        installDesktop();
        QVERIFY(QDir().mkpath(home(1)));
        HostController &controller = online({home(1)}, ", \"deepseekCli\": {\"log\": \"" + m_cliLog.toUtf8() +
                                                           "\", \"update\": {\"state\": \"deferred\"}}");
        const auto &runner = runnerOf(controller);
        passWithRunningDesktop(controller);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(runner.hasFollowUp());
        const Clock::Instant cancelledDue =
            m_fixture->clock.now() + DeepSeekPreparationRunner::kFollowUpDelay;
        m_fixture->clock.advance(2s); // the follow-up is due in 3 s
        QVERIFY(runner.hasFollowUp());
        const int passes = runner.passesStarted();
        const int sleepers = m_fixture->clock.sleepers();

        controller.refreshDeepSeekPreparation();
        QCOMPARE(m_fixture->clock.sleepers(), sleepers - 1); // the follow-up's wait has ended
        QVERIFY(!runner.hasFollowUp());
        QVERIFY(runner.isRunning());
        QVERIFY(settled(runner, passes + 1));
        QCOMPARE(cliRuns(QStringLiteral("update-desktop-plugin")).size(), 2);
        QVERIFY(runner.hasFollowUp()); // the new pass's own
        const Clock::Instant newDue = m_fixture->clock.now() + DeepSeekPreparationRunner::kFollowUpDelay;

        // When the cancelled one was due nothing starts (a due follow-up starts its pass at once);
        // when the new one is due, its pass starts.
        if (cancelledDue > m_fixture->clock.now())
            m_fixture->clock.advance(cancelledDue - m_fixture->clock.now());
        QVERIFY(!runner.isRunning());
        QCOMPARE(runner.passesStarted(), passes + 1);
        m_fixture->clock.advance(newDue - m_fixture->clock.now());
        QVERIFY(runner.isRunning());
        QVERIFY(settled(runner, passes + 2));
    }

    // The home of a plug-in request is removed from the approved list while the request waits:
    // for the automatic pass to end, for the activity check, or for dsh. It ends false without a
    // message, and the pass the removal asked for follows.
    void homeRemovedWhileARequestWaits_data()
    {
        QTest::addColumn<QString>("waitingFor");
        QTest::newRow("the automatic pass") << "pass";
        QTest::newRow("the activity check") << "activity";
        QTest::newRow("dsh") << "dsh";
    }

    void homeRemovedWhileARequestWaits()
    {
        QFETCH(QString, waitingFor);
        const QString gate = path(QStringLiteral("gate"));
        installDesktop();
        put(home(1) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        if (waitingFor == QLatin1String("pass"))
            qputenv("FAKE_DSH_HANG", "1");
        HostController &controller = online({home(1), home(2)});
        const auto &runner = runnerOf(controller);
        if (waitingFor == QLatin1String("pass")) {
            QTRY_COMPARE_WITH_TIMEOUT(lines(m_dshLog).size(), 1, kWait); // the pass waits for dsh
            qunsetenv("FAKE_DSH_HANG");
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(idle() && runner.passesStarted() == 1, kWait);
        }
        if (waitingFor == QLatin1String("dsh"))
            qputenv("FAKE_DSH_GATE", QFile::encodeName(gate));
        const int passes = runner.passesStarted();

        auto request = controller.changeDeepSeekPlugin(DeepSeekProfile::sdk, home(2));
        QVERIFY(controller.deepseekPluginBusy());
        if (waitingFor == QLatin1String("dsh")) {
            QTRY_COMPARE_WITH_TIMEOUT(dshHomes(m_dshLog, QStringLiteral("sdk")), QStringList{home(2)}, kWait);
            QVERIFY(!request.isReady());
        }
        controller.removeDeepSeekHome(home(2));
        QCOMPARE(controller.configuration().approvedDeepSeekHomes(), QStringList{home(1)});
        if (waitingFor == QLatin1String("dsh"))
            writeFile(gate, "");
        QVERIFY(!await(std::move(request)));
        qunsetenv("FAKE_DSH_GATE");
        QVERIFY(!controller.deepseekPluginBusy());
        QVERIFY(!controller.deepseekPluginNotice());
        QVERIFY(!controller.deepseekPluginProblem());
        // Nothing ran for it; the pass the removal asked for may already have run for the other home.
        if (waitingFor != QLatin1String("dsh"))
            QVERIFY2(!dshHomes(m_dshLog, QStringLiteral("sdk")).contains(home(2)),
                     qPrintable(dshHomes(m_dshLog, QStringLiteral("sdk")).join(u' ')));
        // The pass the removal (and a cancelled pass) asked for runs once the request has ended.
        QTRY_VERIFY_WITH_TIMEOUT(idle() && runner.passesStarted() == passes + 1, kWait);
        QVERIFY(dshHomes(m_dshLog, QStringLiteral("web")).count(home(2)) <= 1);
    }
};

QTEST_GUILESS_MAIN(DeepSeekPreparationTest)
#include "DeepSeekPreparationTest.moc"
