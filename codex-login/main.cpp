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
#include <unistd.h>

namespace {

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

// The graphical session needs the event loop (loginctl runs as a child); the pass itself is
// synchronous and runs to its end whatever else happens.
QCoro::Task<void> runOnce()
{
    int status = 1;
    try {
        const auto session = co_await veltrano::CodexLoginState::guiSession();
        if (session) {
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
    QCoreApplication application(argc, argv);
    QTimer::singleShot(0, [] { runOnce(); });
    return application.exec();
}
