// Veltrano as a whole process, beside the minimal tray program (minimal_tray.cpp) in the same run:
//   start: from the process's start to its tray icon embedded in the tray host (median of 7 starts,
//          alternating; the files are in the page cache after the first), Veltrano started as a
//          login item while signed in and registered (a first start that waits for the service to
//          come online registers this Mac), so that it shows no window and starts the host service;
//          a start that opens a window fails the run; the tray shows the brand artwork;
//   idle:  CPU time and the largest resident set over 60 s, Veltrano signed in with the stand-in
//          host service online (its 0.65 s status poll running), the minimal program polling a
//          status file every 650 ms; the host service's own Node process is not counted.
// Goals: start at most 1.25 times the minimal program's, idle CPU at most 0.1 %, resident memory at
// most 32 MiB. Needs a display, a session bus with an unlocked keychain, trayer and Node.js:
//   xvfb-run -a dbus-run-session -- bash -c 'echo -n bench | gnome-keyring-daemon --unlock
//     --components=secrets >/dev/null; build/bench/veltrano_bench_app' (one line)
#include "AppBench.h"
#include "app/account/core/MacAccountKeychain.h"
#include "platform/LibsecretStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace veltrano;
using namespace veltrano::bench;

namespace {

constexpr int kStarts = 7;
constexpr int kIdleSeconds = 60;

// Counts the windows inside the tray host's panel: an embedded icon adds to them.
class TrayWatch {
public:
    TrayWatch()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            fail("no X display");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~TrayWatch() { xcb_disconnect(m_connection); }

    bool findPanel()
    {
        for (const xcb_window_t window : children(m_root)) {
            auto *reply = xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
                nullptr);
            if (!reply)
                continue;
            const QByteArray value(static_cast<const char *>(xcb_get_property_value(reply)),
                                   xcb_get_property_value_length(reply));
            free(reply);
            if (value.startsWith(QByteArray("panel\0", 6))) {
                m_panel = window;
                return true;
            }
        }
        return false;
    }

    int descendants() { return count(m_panel); }

    // Whether the process shows a top-level window on the screen larger than a tray icon (the tray
    // icon's own window may still sit there until the tray host has taken it in).
    bool showsWindow(qint64 pid)
    {
        auto *atom =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, 11, "_NET_WM_PID"), nullptr);
        if (!atom)
            return false;
        const xcb_atom_t pidAtom = atom->atom;
        free(atom);
        for (const xcb_window_t window : children(m_root)) {
            auto *attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!viewable)
                continue;
            auto *geometry =
                xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
            const bool large = geometry && geometry->width > 64 && geometry->height > 64;
            free(geometry);
            if (!large)
                continue;
            auto *property = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                nullptr);
            const bool ours = property && xcb_get_property_value_length(property) == 4 &&
                              *static_cast<const quint32 *>(xcb_get_property_value(property)) == quint32(pid);
            free(property);
            if (ours)
                return true;
        }
        return false;
    }

private:
    std::vector<xcb_window_t> children(xcb_window_t window)
    {
        std::vector<xcb_window_t> result;
        auto *reply = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
        if (!reply)
            return result;
        const xcb_window_t *list = xcb_query_tree_children(reply);
        result.assign(list, list + xcb_query_tree_children_length(reply));
        free(reply);
        return result;
    }
    int count(xcb_window_t window)
    {
        int total = 0;
        for (const xcb_window_t child : children(window))
            total += 1 + count(child);
        return total;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_panel = 0;
};

bool waitFor(const std::function<bool()> &ready, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::usleep(500);
    }
    return true;
}

// utime + stime in clock ticks, and VmRSS in KiB.
std::pair<qint64, qint64> usage(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
        return {0, 0};
    const QByteArray fields = stat.readAll();
    const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = after.value(11).toLongLong() + after.value(12).toLongLong();
    qint64 rss = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            rss = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return {ticks, rss};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run()
{
    const QString build = QStringLiteral(VELTRANO_BUILD_DIR);
    const QString veltrano = build + QStringLiteral("/Veltrano.app/Contents/MacOS/Veltrano");
    const QString minimal = build + QStringLiteral("/bench/veltrano_bench_minimal_tray");
    QTemporaryDir dir;

    Child trayer;
    trayer.start(QStringLiteral("trayer"),
                 {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28",
                  "--transparent", "false", "--SetDockType", "true"});
    if (!trayer.waitForStarted())
        fail("trayer did not start (apt-get install trayer)");
    TrayWatch tray;
    if (!waitFor([&tray] { return tray.findPanel(); }, 10000))
        fail("no tray host panel");
    QThread::msleep(300);
    const int empty = tray.descendants();

    // The account service, a session in the keychain, and Veltrano's environment.
    Child account;
    const QString origin = startAccountStandIn(account);
    qputenv("VELTRANO_ACCOUNT_ORIGIN", origin.toUtf8());
    LibsecretStore store;
    const MacAccountKeychain keychain(store, QStringLiteral("session"));
    finish(keychain.save(signInAtStandIn(origin, QStringLiteral("bench@example.com")), {}));
    const Finally forget([&keychain] { finish(keychain.remove({})); });
    const QProcessEnvironment environment = veltranoEnvironment(dir.path(), origin);
    const QString status = dir.path() + "/data/status.json";
    const auto online = [&status] {
        QFile file(status);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"online\"");
    };

    // The first start registers this Mac; every later one then finds it connected.
    {
        Child first;
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(veltrano, {"--login-item"});
        if (!waitFor(online, 30000))
            fail("the host service did not come online");
    }
    if (!waitFor([&] { return tray.descendants() == empty; }, 20000))
        fail("the tray icon stayed after the first start");
    QFile::remove(status);

    std::vector<double> ours, theirs;
    for (int i = 0; i < kStarts; ++i) {
        for (const bool isOurs : {false, true}) {
            Child process;
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QElapsedTimer timer;
            timer.start();
            if (isOurs)
                process.start(veltrano, {"--login-item"});
            else
                process.start(minimal, {status});
            if (!waitFor([&] { return tray.descendants() > empty; }, 20000))
                fail("no tray icon appeared");
            (isOurs ? ours : theirs).push_back(double(timer.nsecsElapsed()) / 1e6);
            // The window would follow the tray icon in the same turn of the event loop. Both get a
            // second either way: a program that ends while the tray host is still taking its icon in
            // leaves an empty slot behind.
            QElapsedTimer settle;
            settle.start();
            if (isOurs && waitFor([&] { return tray.showsWindow(process.processId()); }, 1000))
                fail("a window opened: not the start measured here");
            QThread::msleep(std::max<qint64>(0, 1000 - settle.elapsed()));
            end(process);
            if (!waitFor([&] { return tray.descendants() == empty; }, 20000))
                fail(isOurs ? "Veltrano's tray icon stayed" : "the minimal program's tray icon stayed");
        }
    }

    // Both at rest, side by side, Veltrano with its host service online.
    QFile::remove(status);
    Child idleOurs, idleTheirs;
    idleOurs.setProcessEnvironment(environment);
    idleOurs.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    idleOurs.start(veltrano, {"--login-item"});
    if (!waitFor(online, 30000))
        fail("the host service did not come online");
    idleTheirs.start(minimal, {status});
    QThread::sleep(5);
    if (tray.showsWindow(idleOurs.processId()))
        fail("a window opened: not the rest measured here");
    const auto oursBefore = usage(idleOurs.processId());
    const auto theirsBefore = usage(idleTheirs.processId());
    qint64 oursPeak = 0, theirsPeak = 0;
    for (int second = 0; second < kIdleSeconds; ++second) {
        QThread::sleep(1);
        oursPeak = std::max(oursPeak, usage(idleOurs.processId()).second);
        theirsPeak = std::max(theirsPeak, usage(idleTheirs.processId()).second);
    }
    const auto oursAfter = usage(idleOurs.processId());
    const auto theirsAfter = usage(idleTheirs.processId());
    end(idleTheirs);
    end(idleOurs);

    const double tick = double(sysconf(_SC_CLK_TCK));
    const auto cpu = [&](std::pair<qint64, qint64> before, std::pair<qint64, qint64> after) {
        return 100.0 * double(after.first - before.first) / tick / kIdleSeconds;
    };
    const double oursStart = median(ours), theirsStart = median(theirs);
    std::printf("Veltrano: started as a login item, signed in, tray only, its host service online.\n"
                "minimal:  a tray icon with a three-item menu, reading a status file every 650 ms.\n\n");
    std::printf("%-34s %12s %12s %8s  %s\n", "", "Veltrano", "minimal", "ratio", "goal");
    std::printf("%-34s %12.1f %12.1f %8.2f  ratio <= 1.25\n", "start to tray icon, median ms", oursStart,
                theirsStart, oursStart / theirsStart);
    std::printf("%-34s %12.3f %12.3f %8s  Veltrano <= 0.1\n", "idle CPU over 60 s, %",
                cpu(oursBefore, oursAfter), cpu(theirsBefore, theirsAfter), "");
    std::printf("%-34s %12.1f %12.1f %8.2f  Veltrano <= 32\n", "largest resident set, MiB",
                double(oursPeak) / 1024, double(theirsPeak) / 1024, double(oursPeak) / double(theirsPeak));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        return run();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_app: %s\n", error.what());
        return 1;
    }
}
