// An application that starts `sh -c <script>` as a child that runs to its end (SIGTERM as its
// parent-death signal, as the Codex login agent has), prints the child's pid once the child has
// made the file <ready> (past the point where it holds that signal off), lets go of it and quits:
// what the application's end does to such a child.
#include "platform/ChildProcess.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace veltrano;

namespace {

QCoro::Task<void> startAndQuit(QString script, QString ready)
{
    auto child = std::make_unique<ChildProcess>(SystemClock::instance());
    ChildCommand command;
    command.program = QString::fromLatin1("/bin/sh");
    command.arguments = QStringList() << QString::fromLatin1("-c") << script;
    command.parentDeathSignal = SIGTERM;
    command.runsToItsEnd = true;
    try {
        co_await child->start(std::move(command), {});
    } catch (...) {
        QCoreApplication::exit(2);
        co_return;
    }
    while (!QFile::exists(ready) && child->isRunning())
        co_await SystemClock::instance().sleep(std::chrono::milliseconds(10), {});
    std::printf("%lld\n", child->pid());
    std::fflush(stdout);
    child.reset();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3)
        return 2;
    const QString script = QString::fromLocal8Bit(argv[1]);
    const QString ready = QString::fromLocal8Bit(argv[2]);
    QTimer::singleShot(0, [script, ready] { startAndQuit(script, ready); });
    return application.exec();
}
