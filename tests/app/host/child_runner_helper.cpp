// Starts children through the application's own runners and then lives on (or ends) the way a test
// asks, so that the test can see what becomes of those children when their parent dies or exits.
//
//   child_runner_helper service <node> <main.mjs> <config.json> <log>
//       the host service, as the host controller launches it (after preparing the data directory
//       of config.json, as the controller's start does); prints its pid
//   child_runner_helper claude <node> <main.mjs> <config.json>
//       the Claude Code status command (its pid is in the stand-in's log)
//   child_runner_helper short <program>
//       a short helper command, as loginctl is run
//   child_runner_helper leftover <pid file>
//       a child that leaves a grandchild ignoring SIGTERM in its group and exits; then quits
//   child_runner_helper ended <pid file>
//       two children that ignore SIGTERM (and would outlive us), ended; then quits at once
//
// The environment is passed on (VELTRANO_STANDIN_SCENARIO steers the stand-ins).

#include "app/host/ClaudeCommandRunner.h"
#include "app/host/ServiceSupervisor.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "shared/AppData.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cstdio>
#include <optional>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

ChildCommand shell(const QString &script)
{
    ChildCommand command;
    command.program = QStringLiteral("/bin/sh");
    command.arguments = {QStringLiteral("-c"), script};
    return command;
}

int lines(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

QCoro::Task<void> leaveAGrandchild(QString pidFile)
{
    // The grandchild ignores SIGTERM before the child exits (and its group gets SIGTERM).
    const QString script = QStringLiteral("sh -c 'trap \"\" TERM; echo $$ > %1; exec sleep 600' & "
                                          "while [ ! -s %1 ]; do sleep 0.01; done; exit 0")
                               .arg(pidFile);
    co_await ChildProcess::run(SystemClock::instance(), shell(script), 60s, {});
    QCoreApplication::quit();
}

QCoro::Task<void> endTwo(QString pidFile)
{
    Clock &clock = SystemClock::instance();
    ChildCommand command =
        shell(QStringLiteral("trap '' TERM; echo $$ >> '%1'; exec sleep 600").arg(pidFile));
    command.parentDeathSignal = 0; // only the end of the application may end them
    ChildProcess first(clock);
    ChildProcess second(clock);
    co_await first.start(command, {});
    co_await second.start(command, {});
    while (lines(pidFile) < 2) // both ignore SIGTERM by now
        co_await clock.sleep(10ms, {});
    first.end();
    second.end();
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    const QString mode = arguments.value(0);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    ServiceSupervisor supervisor(SystemClock::instance());
    ClaudeCommandRunner claude(SystemClock::instance());
    std::optional<QCoro::Task<ClaudeReadiness>> claudeRun;
    std::optional<QCoro::Task<std::optional<QByteArray>>> shortRun;
    std::optional<QCoro::Task<void>> ending;

    if (mode == QLatin1String("service") && arguments.size() == 5) {
        AppData(QFileInfo(arguments[3]).absolutePath()).prepare();
        supervisor.launch(
            {arguments[1],
             {arguments[2], QStringLiteral("--config"), arguments[3], QStringLiteral("--desktop-control")},
             environment,
             arguments[4]},
            [](const QString &, std::optional<ServiceSupervisor::StopAction>) { QCoreApplication::exit(1); },
            [](ServiceSupervisor::Exit) {});
        std::printf("%lld\n", supervisor.pid());
        std::fflush(stdout);
    } else if (mode == QLatin1String("claude") && arguments.size() == 4) {
        claudeRun.emplace(claude.run(ClaudeCommand::status, std::nullopt,
                                     {arguments[1], arguments[2], arguments[3], environment}, {}));
    } else if (mode == QLatin1String("short") && arguments.size() == 2) {
        shortRun.emplace(runShortCommand(SystemClock::instance(), arguments[1], {}, 1h, {}));
    } else if (mode == QLatin1String("leftover") && arguments.size() == 2) {
        ending.emplace(leaveAGrandchild(arguments[1]));
    } else if (mode == QLatin1String("ended") && arguments.size() == 2) {
        ending.emplace(endTwo(arguments[1]));
    } else {
        std::fprintf(stderr, "usage: child_runner_helper service|claude|short|leftover|ended ...\n");
        return 64;
    }
    return application.exec();
}
