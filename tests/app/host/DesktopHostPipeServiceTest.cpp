// The control pipe against the stand-in host service run by the real Node.js.
#include "app/host/DesktopHostPipe.h"
#include "platform/ChildProcess.h"

#include "platform/Errors.h"
#include "platform/JsonWriter.h"
#include "shared/HostStatus.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <memory>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

// VELTRANO_NODE_BINARY takes precedence; otherwise node is searched on PATH, and an empty result
// fails initTestCase.
QString nodeExecutable()
{
    const QString configured = qEnvironmentVariable("VELTRANO_NODE_BINARY");
    return configured.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : configured;
}

QString hostScript(const QString &name)
{
    // Host scripts sit in the bundle's Contents/Resources/host directory as .mjs files, e.g.
    // "main" gives .../host/main.mjs.
    return test::bundlePath() + QStringLiteral("/Contents/Resources/host/") + name + QStringLiteral(".mjs");
}

// One launch of the host service as the host controller does it: the pipe attached before the
// start, reading right after it, closed when the child exits.
class Service {
public:
    // The default configuration holds only a relay URL; an empty scenario starts the service with
    // no scenario at all.
    explicit Service(const QByteArray &scenario = {},
                     const QByteArray &config = "{\"relayUrl\": \"https:\\/\\/veltrano.example\"}\n")
    {
        QVERIFY(m_dir.isValid());
        test::writeFile(configPath(), config);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removing the inherited variable keeps a scenario set elsewhere from steering this
        // launch.
        environment.remove(QStringLiteral("VELTRANO_STANDIN_SCENARIO"));
        if (!scenario.isEmpty()) {
            const QString scenarioPath = m_dir.filePath(QStringLiteral("scenario.json"));
            test::writeFile(scenarioPath, scenario);
            environment.insert(QStringLiteral("VELTRANO_STANDIN_SCENARIO"), scenarioPath);
        }
        // The pipe is made before the command because its childDescriptors are handed to the
        // child.
        pipe = std::make_unique<DesktopHostPipe>(m_clock);
        ChildCommand command;
        command.program = nodeExecutable();
        command.arguments = {hostScript(QStringLiteral("main")), QStringLiteral("--config"), configPath(),
                             QStringLiteral("--desktop-control")};
        command.environment = environment;
        command.errorFile = m_dir.filePath(QStringLiteral("host.log"));
        command.descriptors = pipe->childDescriptors();
        command.outputLimit = 0;
        // Registered before the start so that an early exit also closes the pipe, which makes
        // pending and later requests fail.
        process.onExit([this] { pipe->close(); });
        auto started = process.start(command, {});
        QVERIFY(test::finishes(started));
        QVERIFY(process.isRunning());
        // Reading begins only once the child has started.
        pipe->startReading();
    }

    QString configPath() const { return m_dir.filePath(QStringLiteral("config.json")); }
    QString statusPath() const { return m_dir.filePath(QStringLiteral("status.json")); }
    QString log() const
    {
        return QString::fromUtf8(test::readFile(m_dir.filePath(QStringLiteral("host.log"))));
    }

    // Sends and waits for the outcome: 't', 'f', or '?' when it did not end in time.
    char request(const QString &command, std::optional<DesktopHostPipe::Params> params = std::nullopt,
                 std::optional<Duration> timeout = std::nullopt)
    {
        // Shared with the record coroutine, which may outlive this call when the send does not end
        // within 10 s; the outcome then stays '?'.
        auto outcome = std::make_shared<char>('?');
        QCoro::Task<void> task = record(pipe->send(command, std::move(params), timeout), outcome);
        if (!test::finishes(task, 10s))
            return '?';
        return *outcome;
    }

    bool finishes()
    {
        // Waits up to 10 s for the child to exit.
        return QTest::qWaitFor([this] { return process.exit().has_value(); }, 10000);
    }
    // The exit status, or the signal's number.
    int exitCode() const { return process.exit()->code; }
    // Tells an exit by signal apart, since exitCode then holds the signal number (e.g. SIGTERM).
    bool endedBySignal() const { return process.exit()->kind == ChildExit::Kind::signalled; }

    // Declared before process because process is built with this clock.
    SystemClock m_clock;
    QTemporaryDir m_dir;
    ChildProcess process{m_clock};
    std::unique_ptr<DesktopHostPipe> pipe;

private:
    // Turns the send's bool into 't' or 'f' for request.
    static QCoro::Task<void> record(QCoro::Task<bool> task, std::shared_ptr<char> outcome)
    {
        *outcome = (co_await std::move(task)) ? 't' : 'f';
    }
};

} // namespace

class DesktopHostPipeServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!nodeExecutable().isEmpty(), "Node.js is needed");
        QVERIFY(QFile::exists(hostScript(QStringLiteral("main"))));
    }

    void roundTrip()
    {
        Service service;
        // Known commands are answered true; checkOptionalAgent is false for "codex", an id among
        // the built-in agents, and an unknown command such as "fly" is false.
        QCOMPARE(service.request(QStringLiteral("reloadCodex")), 't');
        QCOMPARE(service.request(QStringLiteral("reloadDeepSeek"), std::nullopt, Duration(30s)), 't');
        QCOMPARE(service.request(QStringLiteral("checkOptionalAgent"),
                                 DesktopHostPipe::Params{{"id", "workbuddy"}}),
                 't');
        QCOMPARE(
            service.request(QStringLiteral("checkOptionalAgent"), DesktopHostPipe::Params{{"id", "codex"}}),
            'f');
        QCOMPARE(service.request(QStringLiteral("fly")), 'f');

        // A healthy service goes online with the three built-in agents.
        std::optional<HostStatus> status;
        // The status file may be absent or half written at first; decode then throws and the check
        // is retried.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                try {
                    status = HostStatus::decode(test::readFile(service.statusPath()));
                } catch (const std::exception &) {
                    return false;
                }
                return status->state == QStringLiteral("online");
            }(),
            10000);
        QVERIFY(status->agents);
        QStringList ids;
        for (const AgentStatus &agent : *status->agents)
            ids.append(agent.id);
        // The built-in agents appear in this order.
        QCOMPARE(ids, (QStringList{"codex", "claude", "deepseek"}));
        // The status file is private, mode 0600.
        QCOMPARE(test::fileMode(service.statusPath()), 0600);
        QVERIFY(service.pipe->isOpen());
    }

    void stopEndsTheChild()
    {
        Service service;
        QCOMPARE(service.request(QStringLiteral("stop")), 't');
        QVERIFY(service.finishes());
        QVERIFY(!service.endedBySignal());
        QCOMPARE(service.exitCode(), 0);
        QTRY_VERIFY(!service.pipe->isOpen());
        // The pipe closed when the child exited, so a later request fails at once.
        QCOMPARE(service.request(QStringLiteral("reloadCodex")), 'f');
    }

    void crashFailsThePendingRequest()
    {
        // reloadCodex is never answered, and the service exits with code 3 after 300 ms; the
        // request ends with 'f' rather than '?', as the exit fails it.
        Service service("{\"commands\": {\"reloadCodex\": {\"reply\": \"never\"}}, \"crash\": {\"afterMs\": "
                        "300, \"exitCode\": 3}}");
        QCOMPARE(service.request(QStringLiteral("reloadCodex")), 'f');
        QVERIFY(service.finishes());
        QCOMPARE(service.exitCode(), 3);
        QVERIFY(!service.pipe->isOpen());
    }

    // Garbage, foreign replies and a duplicate around the real reply leave the stream usable.
    void garbageAroundRepliesIsSkipped()
    {
        // Before the reply the service writes text that is not JSON, a reply without an id, one
        // with an unknown id, an empty line, an array and non-text bytes, then repeats the reply.
        const QJsonObject reloadCodex{
            {"before", "not json\n{\"ok\":true}\n{\"id\":\"x\",\"ok\":true}\n\n[1,2]\n"},
            {"beforeBase64", QString::fromLatin1(QByteArray("\x00\xff\xfe\x80\n", 5).toBase64())},
            {"duplicate", true}};
        Service service(writeJson(QJsonObject{{"commands", QJsonObject{{"reloadCodex", reloadCodex}}}},
                                  JsonLayout::compact));
        QCOMPARE(service.request(QStringLiteral("reloadCodex")), 't');
        // The second request gets its own reply, so the duplicate from the first was not taken as
        // its answer.
        QCOMPARE(service.request(QStringLiteral("reloadCodex")), 't');
        QCOMPARE(service.request(QStringLiteral("checkOptionalAgent"),
                                 DesktopHostPipe::Params{{"id", "antigravity"}}),
                 't');
        QVERIFY(service.pipe->isOpen());
    }

    void lateReplyAfterTimeOutIsIgnored()
    {
        Service service("{\"commands\": {\"reloadDeepSeek\": {\"delayMs\": 400}}}");
        // The reply comes 400 ms later, past the 50 ms timeout, so the request fails.
        QCOMPARE(service.request(QStringLiteral("reloadDeepSeek"), std::nullopt, Duration(50ms)), 'f');
        QCOMPARE(service.request(QStringLiteral("reloadCodex")), 't'); // waits past the late reply
        QCOMPARE(service.request(QStringLiteral("reloadCodex")), 't');
        // The timed-out request is no longer pending.
        QCOMPARE(service.pipe->pendingCount(), 0);
    }

    void hugeUnterminatedOutputClosesThePipe()
    {
        // 200000 bytes with no line end: the pipe closes instead of buffering without limit,
        // failing the request.
        Service service("{\"commands\": {\"reloadCodex\": {\"before\": \"x\", \"beforeRepeat\": 200000}}}");
        QCOMPARE(service.request(QStringLiteral("reloadCodex")), 'f');
        QVERIFY(!service.pipe->isOpen());
        QVERIFY(service.finishes()); // its input ended with the close
    }

    void childThatClosesItsOutputButRuns()
    {
        // The child closes its output after 100 ms but keeps running after its input ends; the
        // pipe sees the end and closes.
        Service service("{\"closeStdoutAfterMs\": 100, \"exitOnInputEnd\": false, \"commands\": "
                        "{\"reloadCodex\": {\"reply\": \"never\"}}}");
        QCOMPARE(service.request(QStringLiteral("reloadCodex")), 'f');
        QVERIFY(!service.pipe->isOpen());
        // A closed pipe fails new requests at once while the process still runs.
        QCOMPARE(service.request(QStringLiteral("reloadCodex")), 'f');
        QVERIFY(service.process.isRunning());
        service.process.terminate();
        QVERIFY(service.finishes());
        QVERIFY(service.endedBySignal());
        QCOMPARE(service.exitCode(), SIGTERM);
    }

    // A damaged config.json holds the host key and token; the log names the fault, never the text.
    void damagedConfigurationStaysOutOfTheLog()
    {
        // Invalid JSON holding token-like text that must never reach the log.
        const QByteArray damaged = "{\"hostToken\": tok-SECRET-1234567}\n";
        Service running;
        // A true answer shows the service has already loaded the valid file.
        QCOMPARE(running.request(QStringLiteral("reloadCodex")), 't'); // it has read the good file
        test::writeFile(running.configPath(), damaged);
        QCOMPARE(running.request(QStringLiteral("reloadCodex")), 'f');
        QTRY_VERIFY2(running.log().contains(QStringLiteral("reloadCodex: config.json unreadable")),
                     qPrintable(running.log()));
        QVERIFY2(!running.log().contains(QStringLiteral("SECRET")), qPrintable(running.log()));

        // Started on the damaged file, the service writes an error status and exits with code 1.
        Service starting({}, damaged);
        QVERIFY(starting.finishes());
        QCOMPARE(starting.exitCode(), 1);
        QCOMPARE(HostStatus::decode(test::readFile(starting.statusPath())).state, QStringLiteral("error"));
        QVERIFY(starting.log().contains(QStringLiteral("config.json unreadable")));
        QVERIFY2(!starting.log().contains(QStringLiteral("SECRET")), qPrintable(starting.log()));
    }

    // Scenario features the host controller's tests rely on.
    void scenarioSteersTheService()
    {
        // The service ignores SIGTERM and answers stop with false; its status file first holds
        // broken text, then an error status after 100 ms.
        Service service("{\"ignoreSigterm\": true, \"commands\": {\"stop\": {\"reply\": \"false\"}},"
                        " \"status\": [{\"afterMs\": 0, \"text\": \"{half\"}, {\"afterMs\": 100, \"status\": "
                        "{\"state\": \"error\", \"message\": \"中继不可用。\"}}]}");
        QCOMPARE(service.request(QStringLiteral("stop")), 'f');
        // Waits past the broken first text until the error status is written.
        QTRY_VERIFY_WITH_TIMEOUT(test::readFile(service.statusPath()).contains("error"), 10000);
        const HostStatus status = HostStatus::decode(test::readFile(service.statusPath()));
        QCOMPARE(status.message, std::optional<QString>(QStringLiteral("中继不可用。")));
        service.process.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(service.log().contains(QStringLiteral("SIGTERM ignored")), 10000);
        QCOMPARE(service.request(QStringLiteral("reloadCodex")), 't'); // still serving
        QVERIFY(service.process.isRunning());
        // Only SIGKILL ends it, which exitCode reports as the signal number.
        service.process.kill();
        QVERIFY(service.finishes());
        QCOMPARE(service.exitCode(), SIGKILL);
    }

    void projectCommand()
    {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config.json"));
        test::writeFile(config, "{}\n");
        const QString folder = dir.filePath(QStringLiteral("my project"));
        QVERIFY(QDir().mkdir(folder));
        // Runs the project-command script once with the given arguments and returns the "projects"
        // array on success, or the trimmed standard error as a one-element array otherwise.
        auto run = [&](const QStringList &arguments, int expectedStatus) {
            QProcess process;
            process.setProgram(nodeExecutable());
            process.setArguments(QStringList{hostScript(QStringLiteral("project-command")),
                                             QStringLiteral("--config"), config} +
                                 arguments);
            process.start();
            process.waitForFinished();
            // Prints the script's errors when the exit status is unexpected, before the comparison
            // fails.
            if (process.exitCode() != expectedStatus)
                qWarning() << process.readAllStandardError();
            return expectedStatus == 0
                       ? QJsonDocument::fromJson(process.readAllStandardOutput())
                             .object()
                             .value("projects")
                             .toArray()
                       : QJsonArray{QString::fromUtf8(process.readAllStandardError()).trimmed()};
        };
        QCOMPARE(run({QStringLiteral("list")}, 0), QJsonArray());
        const QJsonArray added = run({QStringLiteral("add"), folder}, 0);
        QCOMPARE(added.size(), 1);
        const QJsonObject project = added.at(0).toObject();
        QCOMPARE(project.value("path").toString(), folder);
        QCOMPARE(project.value("name").toString(), QStringLiteral("my project"));
        QCOMPARE(project.value("available").toBool(), true);
        // Adding the same folder again returns the same list, without a duplicate.
        QCOMPARE(run({QStringLiteral("add"), folder}, 0), added);
        QVERIFY(QDir(folder).removeRecursively());
        // After the folder is deleted, the project is still listed but marked unavailable.
        QCOMPARE(run({QStringLiteral("list")}, 0).at(0).toObject().value("available").toBool(), false);
        // An unknown id exits with status 1 and a non-empty message.
        QVERIFY(!run({QStringLiteral("remove"), QStringLiteral("no-such-id")}, 1).at(0).toString().isEmpty());
        // Removing by the project's id leaves an empty list.
        QCOMPARE(run({QStringLiteral("remove"), project.value("id").toString()}, 0), QJsonArray());
    }
};

} // namespace veltrano

QTEST_GUILESS_MAIN(veltrano::DesktopHostPipeServiceTest)
#include "DesktopHostPipeServiceTest.moc"
