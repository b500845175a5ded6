// VeltranoCodexLogin: one pass of the Codex login agent, then exit. It shows and logs nothing; its
// only outputs are its exit status and its files in the data directory.
#include "VeltranoCodexLogin.h"

#include "platform/Bundle.h"
#include "shared/AppData.h"
#include "shared/CodexLoginState.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace {

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

// What ends a process when its session or its starter goes: the application that started it lets it
// run on, but its quitting sends SIGTERM (the parent-death signal it gives the agent). A pass half
// done would leave its output files and its children behind, so the pass holds these signals off
// until it has ended; the process exits then and they go with it.
void holdTermination(int how)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(how, &signals, nullptr);
}

// The graphical session needs the event loop (loginctl runs as a child); the pass itself is
// synchronous and runs to its end whatever else happens, termination signals included.
QCoro::Task<void> runOnce()
{
    int status = 1;
    try {
        const auto session = co_await veltrano::CodexLoginState::guiSession();
        if (session) {
            holdTermination(SIG_BLOCK);
            const veltrano::VeltranoCodexLogin agent(veltrano::AppData(veltrano::AppData::defaultDirectory()),
                                                     *session, veltrano::Bundle::main(), QDir::homePath());
            agent.reconcile();
            status = 0;
        }
    } catch (...) {
        status = 1;
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    if (::getuid() == 0)
        return 1;
    std::signal(SIGPIPE, SIG_IGN);
    qInstallMessageHandler(silent);
    // Threads that Qt starts keep the signals blocked, so that they reach only this thread,
    // which takes them until the pass begins (nothing is created before it).
    holdTermination(SIG_BLOCK);
    QCoreApplication application(argc, argv);
    holdTermination(SIG_UNBLOCK);
    QTimer::singleShot(0, [] { runOnce(); });
    return application.exec();
}
