// Veltrano at rest with its main window open: CPU time over 60 s, signed in with the stand-in host
// service online (its 0.65 s status poll running) and the window showing the devices page, whose
// content follows that poll. The host service's own Node process is not counted. Goal: at most
// 0.2 %. The same process at rest before its window opened is measured first, for comparison. Needs a
// display, a session bus with an unlocked keychain, trayer and Node.js:
//   xvfb-run -a dbus-run-session -- bash -c 'echo -n bench | gnome-keyring-daemon --unlock
//     --components=secrets >/dev/null; build/bench/veltrano_bench_window_idle' (one line)
#include "AppBench.h"
#include "app/account/core/MacAccountKeychain.h"
#include "platform/LibsecretStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace veltrano;
using namespace veltrano::bench;

namespace {

constexpr int kIdleSeconds = 60;

bool waitFor(const std::function<bool()> &ready, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray fields = stat.readAll();
    const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
    return after.value(11).toLongLong() + after.value(12).toLongLong();
}

int run()
{
    const QString veltrano = QStringLiteral(VELTRANO_BUILD_DIR "/Veltrano.app/Contents/MacOS/Veltrano");
    QTemporaryDir dir;

    Child trayer;
    trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request"});
    if (!trayer.waitForStarted())
        fail("trayer did not start (apt-get install trayer)");

    Child account;
    const QString origin = startAccountStandIn(account);
    qputenv("VELTRANO_ACCOUNT_ORIGIN", origin.toUtf8());
    LibsecretStore store;
    const MacAccountKeychain keychain(store, QStringLiteral("session"));
    finish(keychain.save(signInAtStandIn(origin, QStringLiteral("window@example.com")), {}));
    const Finally forget([&keychain] { finish(keychain.remove({})); });

    QProcessEnvironment environment = veltranoEnvironment(dir.path(), origin);
    environment.insert("QT_LOGGING_RULES", "veltrano.shell.delegate.debug=true");
    const QString status = dir.path() + "/data/status.json";

    std::fprintf(stderr, "bench_window_idle: signed in, starting Veltrano\n");
    Child running;
    running.setProcessEnvironment(environment);
    running.setProcessChannelMode(QProcess::MergedChannels);
    running.start(veltrano, {"--login-item"});
    QByteArray log;
    const auto readLog = [&] {
        log += running.readAll();
        return log;
    };
    if (!waitFor(
            [&] {
                QFile file(status);
                return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"online\"");
            },
            30000))
        fail("the host service did not come online");
    // First at rest without a window, for comparison, then with the window open.
    QThread::sleep(5);
    const qint64 closedBefore = cpuTicks(running.processId());
    QThread::sleep(kIdleSeconds);
    const qint64 closedAfter = cpuTicks(running.processId());
    // A second start hands over to the running one, which opens its window.
    Child opener;
    opener.setProcessEnvironment(environment);
    opener.start(veltrano, {});
    opener.waitForFinished(20000);
    if (!waitFor([&] { return readLog().contains("open main window"); }, 20000))
        fail("the main window did not open");
    std::fprintf(stderr, "bench_window_idle: the window is open; measuring %d s\n", kIdleSeconds);
    QThread::sleep(5);
    const qint64 before = cpuTicks(running.processId());
    QThread::sleep(kIdleSeconds);
    const qint64 after = cpuTicks(running.processId());

    const auto percent = [](qint64 ticks) {
        return 100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / kIdleSeconds;
    };
    std::printf("%-46s %8.3f\n", "idle CPU without a window, 60 s, %", percent(closedAfter - closedBefore));
    std::printf("%-46s %8.3f  goal <= 0.2\n", "idle CPU with the main window open, 60 s, %",
                percent(after - before));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        return run();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_window_idle: %s\n", error.what());
        return 1;
    }
}
