/*
 * Tests the settings and preparation part against FakeHostServiceAccess and a real
 * DesktopHostPipe. Each test sets the fake service state, calls one entry point, then checks what
 * was saved, the JSON requests the part wrote into the pipe, the replies the test feeds back, and
 * the preparation record the runner publishes. pump() advances the fixture's fake clock by 100 ms
 * and processes events, and the waiting helpers repeat it until a condition holds. The fake tool
 * runs a script under node and logs one line per run, so invocations can be counted. init builds
 * fixture, fake host, pipe and part in that order, and cleanup destroys them in reverse.
 */
#include "FakeHostServiceAccess.h"
#include "HostControllerFixture.h"

#include "app/host/DeepSeekPluginInstallation.h"
#include "app/host/DeepSeekSupport.h"
#include "app/host/DesktopHostPipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <poll.h>
#include <unistd.h>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

namespace {

// Selects the call settings() makes. addApprovedHome adds home 1, which is already configured, and
// removeUnknownHome removes home 3, which is not. missingBinary names a file that does not exist,
// and automaticBinary clears the binary choice with nullopt.
enum class Operation {
    enable,
    disable,
    history,
    addHome,
    addApprovedHome,
    removeHome,
    removeUnknownHome,
    binary,
    missingBinary,
    automaticBinary,
};

// The service as the part sees it.
enum class State { stopped, starting, running, stopping };

// The dsh the part finds.
enum class Dsh { none, working, failing };

// How the service answers the retry's reload request.
enum class Reply { ok, refused, none, serviceExited };

// Expected as the plug-in problem or the retry problem whenever a reload is refused or gets no
// answer.
const QString kReloadFailed = QStringLiteral("无法重新加载 DeepSeek 本机设置。");
// The fake host returns this text as its save error. It must come back unchanged as the plug-in
// problem.
const QString kSaveError = QStringLiteral("磁盘已满。");

// The environment variable wins; otherwise node is searched for on PATH. An empty result fails
// initTestCase.
QString nodeBinary()
{
    const QString configured = qEnvironmentVariable("VELTRANO_NODE_BINARY");
    return configured.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : configured;
}

} // namespace

// Registration lets QFETCH carry these enums as test-data columns.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Dsh)
Q_DECLARE_METATYPE(Reply)

// The DeepSeek part alone, against a fake of the service side with a real control pipe whose
// requests the test reads and answers, the fake dsh under the real Node.js, and fixture homes
// in a temporary directory.
class DeepSeekSupportTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ControllerFixture> m_fixture;
    std::unique_ptr<FakeHostServiceAccess> m_host;
    std::unique_ptr<DesktopHostPipe> m_pipe;
    std::unique_ptr<DeepSeekSupport> m_part;
    // Holds every byte read from the pipe since init and is never trimmed, so request counts are
    // cumulative.
    QByteArray m_written;
    // Passed to the fake tool as FAKE_DSH_LOG; each run appends one line to it.
    QString m_dshLog;

    QString path(const QString &relative) const { return m_fixture->directory.filePath(relative); }

    // Fixture home `n`, created, symbolic links resolved.
    QString home(int n) const
    {
        const QString folder = path(QStringLiteral("homes/h%1").arg(n));
        QDir().mkpath(folder);
        return QFileInfo(folder).canonicalFilePath();
    }

    // "1,2" → the fixture homes 1 and 2.
    QStringList homes(const QString &numbers) const
    {
        QStringList result;
        for (const QString &number : numbers.split(QLatin1Char(','), Qt::SkipEmptyParts))
            result.append(home(number.toInt()));
        return result;
    }

    // A `dsh` that runs the fake under Node.js.
    QString dsh() const
    {
        const QString script = path(QStringLiteral("bin/dsh"));
        QDir().mkpath(QFileInfo(script).path());
        writeFile(script, "#!/bin/sh\nexec '" + nodeBinary().toUtf8() + "' '" +
                              dataPath(QStringLiteral("fake-dsh.mjs")).toUtf8() + "' \"$@\"\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script;
    }

    int dshRuns() const
    {
        QFile file(m_dshLog);
        // A log that was never created counts as zero runs.
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }

    // The service flag is set for every state except stopped, and a status exists only for running
    // or stopping. That leaves starting with a service but no status, which the "before a status"
    // and pending-reload cases rely on.
    void setState(State state)
    {
        m_host->service = state != State::stopped;
        m_host->stopping = state == State::stopping;
        m_host->pid = 4242;
        m_host->pipeValue = m_pipe.get();
        m_host->statusValue.reset();
        if (state == State::running || state == State::stopping) {
            HostStatus status;
            status.state = QStringLiteral("online");
            m_host->statusValue = status;
        }
    }

    // The requests written to the service so far.
    QList<QJsonObject> requests()
    {
        pollfd fd{m_pipe->childStandardInput(), POLLIN, 0};
        while (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN)) {
            char chunk[65536];
            const ssize_t count = ::read(fd.fd, chunk, sizeof chunk);
            if (count <= 0)
                break;
            m_written.append(chunk, count);
        }
        QList<QJsonObject> result;
        for (const QByteArray &line : m_written.split('\n')) {
            if (!line.isEmpty())
                result.append(QJsonDocument::fromJson(line).object());
        }
        return result;
    }

    // Counts only the reload commands among all requests since init; other commands are ignored.
    int reloads()
    {
        int count = 0;
        for (const QJsonObject &request : requests())
            count += request.value(QStringLiteral("command")).toString() == QLatin1String("reloadDeepSeek");
        return count;
    }

    // Echoes the request's id with the ok flag as one newline-terminated line, so the pipe matches
    // the answer to its pending request.
    void reply(const QJsonObject &request, bool ok)
    {
        const QJsonObject answer{{QStringLiteral("id"), request.value(QStringLiteral("id"))},
                                 {QStringLiteral("ok"), ok}};
        m_pipe->receive(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
    }

    void pump()
    {
        m_fixture->clock.advance(100ms);
        QCoreApplication::processEvents();
    }

    // Until no pass runs or waits for its follow-up.
    bool settled()
    {
        // Gives up after 60 s of real time and returns false, which callers check with QVERIFY.
        return QTest::qWaitFor(
            [&] {
                pump();
                const DeepSeekPreparationRunner &runner = m_part->preparationRunner();
                return !runner.isRunning() && !runner.hasFollowUp();
            },
            60000);
    }

    // Drives the task until it is ready or kChildLimitMs elapses. On timeout it records the
    // failure at the caller's site and returns a default T, which is false for bool; otherwise it
    // awaits the result.
    template <typename T> T run(QCoro::Task<T> task, test::CallSite where = test::CallSite::here())
    {
        const bool done = QTest::qWaitFor(
            [&] {
                pump();
                return task.isReady();
            },
            kChildLimitMs);
        if (!done) {
            QTest::qFail("the task did not finish", where.file, where.line);
            return T();
        }
        return await(std::move(task));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every test that writes a tool wrapper needs node, so the whole case fails up front
        // without it.
        QVERIFY(!nodeBinary().isEmpty());
        qRegisterMetaType<Operation>();
        qRegisterMetaType<State>();
        qRegisterMetaType<Dsh>();
        qRegisterMetaType<Reply>();
    }

    void init()
    {
        m_fixture = std::make_unique<ControllerFixture>();
        // No DeepSeek desktop application anywhere.
        QDir().mkpath(path(QStringLiteral("apps")));
        // Points the application search at an empty folder, so no desktop application is found.
        // That keeps every desktop field of the preparation record unset.
        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(path(QStringLiteral("apps"))));
        m_host = std::make_unique<FakeHostServiceAccess>(*m_fixture);
        m_pipe = std::make_unique<DesktopHostPipe>(m_fixture->clock);
        m_written.clear();
        m_dshLog = path(QStringLiteral("dsh.log"));
        m_host->environment.insert(QStringLiteral("FAKE_DSH_LOG"), m_dshLog);
        HostConfiguration configuration = boundConfiguration();
        // Homes 1 and 2 are the approved homes; home 3 stands for one that is not approved.
        configuration.deepseekHomes = homes(QStringLiteral("1,2"));
        m_host->configurationValue = configuration;
        m_part = std::make_unique<DeepSeekSupport>(*m_host);
    }

    void cleanup()
    {
        // The part goes first because it holds references to the host and uses the pipe.
        m_part.reset();
        m_pipe.reset();
        m_host.reset();
        m_fixture.reset();
    }

    // Each setting saves (or publishes why it could not), asks a running service to reload and
    // schedules a pass while DeepSeek can be prepared, with one announced change.
    void settings_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<QString>("savedHomes"); // "-": nothing saved
        QTest::addColumn<QString>("problem");    // "save": the save error
        QTest::addColumn<int>("reloads");
        QTest::addColumn<bool>("prepares");
        QTest::addColumn<int>("announced");

        const QString missing = QStringLiteral("找不到指定的 DeepSeek Harness 可执行文件。");
        // clang-format off
        QTest::newRow("history, running")           << Operation::history << State::running << false << "1,2" << "" << 1 << false << 1;
        // Compared with the running row, a stopped service still saves and announces but sends no
        // reload.
        QTest::newRow("history, stopped")           << Operation::history << State::stopped << false << "1,2" << "" << 0 << false << 1;
        QTest::newRow("history, before a status")   << Operation::history << State::starting << false << "1,2" << "" << 0 << false << 1;
        QTest::newRow("history, stopping")          << Operation::history << State::stopping << false << "1,2" << "" << 0 << false << 1;
        // On a failed save nothing is stored, the problem is the save error, and the change is
        // still announced once.
        QTest::newRow("history, save fails")        << Operation::history << State::running << true << "-" << "save" << 0 << false << 1;
        QTest::newRow("add home, running")          << Operation::addHome << State::running << false << "1,2,3" << "" << 2 << true << 1;
        QTest::newRow("add home, stopped")          << Operation::addHome << State::stopped << false << "1,2,3" << "" << 0 << false << 1;
        // Even when the save fails, adding a home still sends one reload and starts a pass.
        QTest::newRow("add home, save fails")       << Operation::addHome << State::running << true << "-" << "save" << 1 << true << 1;
        QTest::newRow("add approved home, running") << Operation::addApprovedHome << State::running << false << "-" << "" << 1 << true << 1;
        // Adding an approved home to a stopped service does nothing observable: no save, reload,
        // pass or announcement.
        QTest::newRow("add approved home, stopped") << Operation::addApprovedHome << State::stopped << false << "-" << "" << 0 << false << 0;
        QTest::newRow("remove home, running")       << Operation::removeHome << State::running << false << "1" << "" << 2 << true << 1;
        QTest::newRow("remove unknown home")        << Operation::removeUnknownHome << State::running << false << "-" << "" << 1 << true << 1;
        QTest::newRow("binary, running")            << Operation::binary << State::running << false << "1,2" << "" << 2 << true << 1;
        // A binary that does not exist is not saved. It only publishes the missing-executable
        // message.
        QTest::newRow("missing binary")             << Operation::missingBinary << State::running << false << "-" << missing << 0 << false << 1;
        QTest::newRow("automatic binary")           << Operation::automaticBinary << State::running << false << "-" << "" << 1 << true << 1;
        QTest::newRow("disable, running")           << Operation::disable << State::running << false << "1,2" << "" << 1 << false << 1;
        QTest::newRow("disable, save fails")        << Operation::disable << State::running << true << "-" << "save" << 1 << true << 1;
        QTest::newRow("enable, running")            << Operation::enable << State::running << false << "1,2" << "" << 2 << true << 1;
        QTest::newRow("enable, stopped")            << Operation::enable << State::stopped << false << "1,2" << "" << 0 << false << 1;
        // clang-format on
    }

    void settings()
    {
        QFETCH(Operation, operation);
        QFETCH(State, state);
        QFETCH(bool, saveFails);
        QFETCH(QString, savedHomes);
        QFETCH(QString, problem);
        QFETCH(int, reloads);
        QFETCH(bool, prepares);
        QFETCH(int, announced);

        // Enabling starts from a disabled preference, so setEnabled(true) is a real change.
        if (operation == Operation::enable)
            m_host->configurationValue.setDeepSeekConnection(DeepSeekConnectionPreference::disabled);
        setState(state);
        if (saveFails)
            m_host->saveError = kSaveError;
        // Written before the switch so the binary row can pass its path, and so the saved path can
        // be compared with it.
        const QString tool = dsh();

        switch (operation) {
        case Operation::enable: m_part->setEnabled(true); break;
        case Operation::disable: m_part->setEnabled(false); break;
        case Operation::history: m_part->setHistory(true); break;
        case Operation::addHome: m_part->addHome(home(3)); break;
        case Operation::addApprovedHome: m_part->addHome(home(1)); break;
        case Operation::removeHome: m_part->removeHome(home(2)); break;
        case Operation::removeUnknownHome: m_part->removeHome(home(3)); break;
        case Operation::binary: m_part->setBinary(tool); break;
        case Operation::missingBinary: m_part->setBinary(path(QStringLiteral("bin/none"))); break;
        case Operation::automaticBinary: m_part->setBinary(std::nullopt); break;
        }

        // "-" means the save was never attempted.
        if (savedHomes == QLatin1String("-")) {
            QVERIFY(m_host->saved.isEmpty());
        } else {
            QCOMPARE(m_host->saved.size(), 1);
            // One save, made without asking for a restart.
            QCOMPARE(m_host->savedWithRestart, QList<bool>{false});
            const HostConfiguration &saved = m_host->saved.constFirst();
            QCOMPARE(saved.deepseekHomes, homes(savedHomes));
            // Only disabling turns the enabled flag off, only the history row turns history on,
            // and only the binary row stores a path.
            QCOMPARE(saved.deepseekEnabled, operation != Operation::disable);
            QCOMPARE(saved.includeDeepSeekHistory, operation == Operation::history);
            QCOMPARE(saved.deepseekBin,
                     operation == Operation::binary ? std::optional<QString>(tool) : std::nullopt);
        }
        if (problem == QLatin1String("save"))
            problem = kSaveError;
        QCOMPARE(m_part->pluginProblem(), problem.isEmpty() ? std::nullopt : std::optional<QString>(problem));
        // No setting change produces a plug-in notice.
        QVERIFY(!m_part->pluginNotice());
        QCOMPARE(this->reloads(), reloads);
        QCOMPARE(m_part->preparationRunner().isRunning(), prepares);
        // No desktop profile is prepared anywhere: the pass shows its progress.
        QCOMPARE(m_part->preparation().isPreparing, prepares);
        QCOMPARE(m_host->changesAnnounced, announced);
        // No setting starts the service.
        QCOMPARE(m_host->starts, 0);
    }

    // A reload asked for before the service's first status is sent after a later status read,
    // once; an exit in between forgets it.
    void pendingReloadWaitsForTheStatus_data()
    {
        QTest::addColumn<bool>("exitFirst");
        QTest::addColumn<int>("reloads");
        QTest::newRow("status read") << false << 1;
        QTest::newRow("service exited first") << true << 0;
    }

    void pendingReloadWaitsForTheStatus()
    {
        QFETCH(bool, exitFirst);
        QFETCH(int, reloads);

        // Starting means a service without a status, so the reload request is held back.
        setState(State::starting);
        m_part->setHistory(true);
        m_part->statusRead();
        QCOMPARE(this->reloads(), 0);
        if (exitFirst)
            m_part->serviceExited();
        setState(State::running);
        // The first status read with a status present sends the held reload, and the second read
        // sends no further one.
        m_part->statusRead();
        QCOMPARE(this->reloads(), reloads);
        m_part->statusRead();
        QCOMPARE(this->reloads(), reloads);
    }

    // A reload the service refuses is the plug-in problem, unless the service has gone or is
    // stopping by then.
    void reloadReply_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<State>("stateAtReply");
        QTest::addColumn<bool>("failed");
        QTest::newRow("reloaded") << true << State::running << false;
        QTest::newRow("refused") << false << State::running << true;
        QTest::newRow("refused while stopping") << false << State::stopping << false;
        QTest::newRow("refused by a service that has gone") << false << State::stopped << false;
    }

    void reloadReply()
    {
        QFETCH(bool, ok);
        QFETCH(State, stateAtReply);
        QFETCH(bool, failed);

        setState(State::running);
        m_part->setHistory(true);
        const QList<QJsonObject> sent = requests();
        QCOMPARE(sent.size(), 1);
        // The state changes before the reply, so the part judges the refusal against the state at
        // reply time.
        setState(stateAtReply);
        reply(sent.constFirst(), ok);
        // Waits until the pipe has matched the reply, then lets the part handle the result.
        QTRY_COMPARE(m_pipe->pendingCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(m_part->pluginProblem(), failed ? std::optional<QString>(kReloadFailed) : std::nullopt);
    }

    // The pass a service start schedules, with the fake dsh preparing the command-line profiles
    // of every approved home; a stop asked for at once ends it without publishing.
    void preparationPass_data()
    {
        QTest::addColumn<Dsh>("tool");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("stopAtOnce");
        QTest::addColumn<int>("passes");
        QTest::addColumn<int>("dshRuns");
        QTest::addColumn<bool>("published"); // the pass's record, else the empty one
        QTest::addColumn<bool>("hasRuntime");
        QTest::addColumn<bool>("issue");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("reloads");

        // clang-format off
        QTest::newRow("dsh prepares every home") << Dsh::working << State::running << true << false << 1 << 4 << true << true << false << true << 2;
        QTest::newRow("dsh fails")               << Dsh::failing << State::running << true << false << 1 << 4 << true << true << true << false << 1;
        QTest::newRow("no tool")                 << Dsh::none << State::running << true << false << 1 << 0 << true << false << false << false << 1;
        // Stopping right away still counts one pass started, but the tool never runs and the
        // record stays empty.
        QTest::newRow("stopped at once")         << Dsh::working << State::running << true << true << 1 << 0 << false << false << false << false << 1;
        QTest::newRow("switched off")            << Dsh::working << State::running << false << false << 0 << 0 << false << false << false << false << 0;
        QTest::newRow("service stopping")        << Dsh::working << State::stopping << true << false << 0 << 0 << false << false << false << false << 0;
        // clang-format on
    }

    void preparationPass()
    {
        QFETCH(Dsh, tool);
        QFETCH(State, state);
        QFETCH(bool, enabled);
        QFETCH(bool, stopAtOnce);
        QFETCH(int, passes);
        QFETCH(int, dshRuns);
        QFETCH(bool, published);
        QFETCH(bool, hasRuntime);
        QFETCH(bool, issue);
        QFETCH(bool, installed);
        QFETCH(int, reloads);

        // Registering the wrapper for the agent gives the part a tool to find; the none rows leave
        // it without one.
        if (tool != Dsh::none)
            m_host->executables.insert(Agent::deepseek, dsh());
        // Failing rows pass an exit code of 3 to the fake through its environment.
        if (tool == Dsh::failing)
            m_host->environment.insert(QStringLiteral("FAKE_DSH_EXIT"), QStringLiteral("3"));
        if (!enabled)
            m_host->configurationValue.setDeepSeekConnection(DeepSeekConnectionPreference::disabled);
        setState(state);

        m_part->serviceStarted();
        // serviceStarted publishes isPreparing synchronously whenever it schedules a pass.
        QCOMPARE(m_part->preparation().isPreparing, passes > 0);
        if (stopAtOnce)
            m_part->serviceStopping();
        QVERIFY(settled());

        QCOMPARE(m_part->preparationRunner().passesStarted(), passes);
        QCOMPARE(this->dshRuns(), dshRuns);
        const DeepSeekPreparation &preparation = m_part->preparation();
        QVERIFY(!preparation.isPreparing);
        QCOMPARE(preparation.hasRuntime, hasRuntime);
        QCOMPARE(preparation.issue.has_value(), issue);
        if (issue)
            QVERIFY2(preparation.issue->contains(QStringLiteral("连接准备失败。")),
                     qPrintable(*preparation.issue));
        QVERIFY(!preparation.canOpenDesktop);
        QVERIFY(!preparation.desktopGuidance);
        QVERIFY(!preparation.preparedDesktopHome);
        // An unpublished pass leaves the record equal to a default-constructed one.
        if (!published)
            QCOMPARE(preparation, DeepSeekPreparation());
        // Checks the files on disk for both profiles of both approved homes.
        for (const QString &approved : homes(QStringLiteral("1,2"))) {
            QCOMPARE(DeepSeekPluginInstallation::installed(DeepSeekProfile::web, approved), installed);
            QCOMPARE(DeepSeekPluginInstallation::installed(DeepSeekProfile::headless, approved), installed);
        }
        QCOMPARE(this->reloads(), reloads);
    }

    // The user's retry asks the service to reload (once at a time) and runs a pass; its outcome
    // reads the status again or becomes the retry problem; an exit clears it.
    void retry_data()
    {
        QTest::addColumn<Reply>("outcome");
        QTest::addColumn<int>("statusReads");
        QTest::addColumn<bool>("failed");
        QTest::newRow("reloaded") << Reply::ok << 1 << false;
        QTest::newRow("refused") << Reply::refused << 0 << true;
        QTest::newRow("no reply in time") << Reply::none << 0 << true;
        QTest::newRow("service exited") << Reply::serviceExited << 0 << false;
    }

    void retry()
    {
        QFETCH(Reply, outcome);
        QFETCH(int, statusReads);
        QFETCH(bool, failed);

        setState(State::running);
        m_part->retryPreparation();
        QVERIFY(m_part->retrying());
        QVERIFY(m_part->preparation().isPreparing);
        QVERIFY(m_part->preparationRunner().isRunning());
        // A second retry while one runs sends no second request, so exactly one request is seen.
        m_part->retryPreparation(); // refused while one runs
        const QList<QJsonObject> sent = requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.constFirst().value(QStringLiteral("command")).toString(),
                 QStringLiteral("reloadDeepSeek"));

        switch (outcome) {
        case Reply::ok: reply(sent.constFirst(), true); break;
        case Reply::refused: reply(sent.constFirst(), false); break;
        // 30 s of fake time, with no answer, let the pending request end unanswered.
        case Reply::none: m_fixture->clock.advance(30s); break;
        case Reply::serviceExited:
            // An exit clears the retry at once, so the late refusal that follows does not become
            // the retry problem.
            m_part->serviceExited();
            QVERIFY(!m_part->retrying());
            reply(sent.constFirst(), false);
            break;
        }
        QTRY_COMPARE(m_pipe->pendingCount(), 0);
        QVERIFY(settled());
        QVERIFY(!m_part->retrying());
        // Only an accepted reload reads the status again, exactly once.
        QCOMPARE(m_host->statusReads, statusReads);
        QCOMPARE(m_part->retryProblem(), failed ? std::optional<QString>(kReloadFailed) : std::nullopt);
        QVERIFY(!m_part->preparation().isPreparing);
    }

    // The sheet's plug-in request for one approved home: the fake dsh installs the profile at the
    // user's priority, the service reloads; refused without a message where it may not run.
    void changePlugin_data()
    {
        QTest::addColumn<Dsh>("tool");
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("homeNumber");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("reloads");

        const QString noDsh = QStringLiteral("找不到 dsh。请在 DeepSeek 的高级设置中选择命令路径。");
        // clang-format off
        QTest::newRow("prepared")          << Dsh::working << State::running << 1 << true << "" << 1;
        // The failure text is not checked here; the test only requires some plug-in problem.
        QTest::newRow("dsh fails")         << Dsh::failing << State::running << 1 << false << "fails" << 0;
        QTest::newRow("no dsh")            << Dsh::none << State::running << 1 << false << noDsh << 0;
        // An unapproved home is refused without a message, without a reload and without touching
        // the profile.
        QTest::newRow("home not approved") << Dsh::working << State::running << 3 << false << "" << 0;
        QTest::newRow("service stopped")   << Dsh::working << State::stopped << 1 << false << "" << 0;
        // clang-format on
    }

    void changePlugin()
    {
        QFETCH(Dsh, tool);
        QFETCH(State, state);
        QFETCH(int, homeNumber);
        QFETCH(bool, changed);
        QFETCH(QString, problem);
        QFETCH(int, reloads);

        if (tool != Dsh::none)
            m_host->executables.insert(Agent::deepseek, dsh());
        if (tool == Dsh::failing)
            m_host->environment.insert(QStringLiteral("FAKE_DSH_EXIT"), QStringLiteral("3"));
        setState(state);

        const QString target = home(homeNumber);
        // The result is true only when the profile was installed.
        QCOMPARE(run(m_part->changePlugin(DeepSeekProfile::web, target)), changed);
        QVERIFY(!m_part->pluginBusy());
        QCOMPARE(DeepSeekPluginInstallation::installed(DeepSeekProfile::web, target), changed);
        QCOMPARE(m_part->pluginNotice().has_value(), changed);
        if (problem == QLatin1String("fails"))
            QVERIFY(m_part->pluginProblem().has_value());
        else
            QCOMPARE(m_part->pluginProblem(),
                     problem.isEmpty() ? std::nullopt : std::optional<QString>(problem));
        QCOMPARE(this->reloads(), reloads);
        // A plug-in change never starts a preparation pass.
        QVERIFY(!m_part->preparationRunner().isRunning());
    }
};

QTEST_GUILESS_MAIN(DeepSeekSupportTest)
#include "tst_deepseek_support.moc"
