// Costs of the host controller: one pass of the status monitor, and the whole process's idle CPU
// time and resident memory while the controller runs the stand-in host service for 60 s.
//
// The idle run's length can be shortened with VELTRANO_BENCH_IDLE_SECONDS.
#include "app/host/HostController.h"
#include "platform/JsonWriter.h"
#include "platform/UserDefaults.h"
#include "support/FakeClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

// Builds a configuration that is already bound to an account. Its accountId is the same
// "account-1" that RunningController later passes to setAccountAccess, and the account relay URL
// doubles as the relay URL.
HostConfiguration boundConfiguration()
{
    HostConfiguration configuration;
    configuration.relayUrl = HostConfiguration::accountRelayURL();
    configuration.accountRelayUrl = configuration.relayUrl;
    configuration.hostId = QStringLiteral("2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55");
    configuration.hostKey = QStringLiteral("host-key");
    configuration.hostToken = QStringLiteral("token");
    configuration.accountId = QStringLiteral("account-1");
    return configuration;
}

// The three agents are always "ready", so the documents made for "online" and "offline" differ
// only in their state field.
QByteArray statusBytes(const QString &state)
{
    QJsonArray agents;
    for (const char *id : {"codex", "claude", "deepseek"})
        agents.append(QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)},
                                  {QStringLiteral("name"), QString::fromLatin1(id)},
                                  {QStringLiteral("status"), QStringLiteral("ready")}});
    return writeJson(QJsonObject{{QStringLiteral("state"), state}, {QStringLiteral("agents"), agents}},
                     JsonLayout::indented);
}

// A controller with a running stand-in that never writes its status itself.
struct RunningController {
    // Declared first because members are initialised in declaration order: defaults and data take
    // their paths from this folder when they are built. It is also destroyed last.
    QTemporaryDir directory;
    // Used by the controller unless a clock override is given. The status benchmarks drive the
    // monitor by advancing it by hand, and nothing else moves it.
    test::FakeClock clock;
    UserDefaults defaults{directory.filePath(QStringLiteral("defaults.json"))};
    AppData data{directory.filePath(QStringLiteral("data"))};
    // Created only in the constructor body, after the data folder, scenario file and configuration
    // are in place.
    std::unique_ptr<HostController> controller;

    explicit RunningController(Clock *clockOverride = nullptr,
                               const QByteArray &scenario = "{\"status\": []}")
    {
        // The data folder must exist before the configuration is written into it below.
        data.prepare();
        const QString scenarioPath = directory.filePath(QStringLiteral("scenario.json"));
        QFile file(scenarioPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(scenario);
        file.close();
        // Set for the whole process before the controller is created, so it is already in the
        // environment when start() runs. Each new RunningController overwrites it with its own
        // path.
        qputenv("VELTRANO_STANDIN_SCENARIO", scenarioPath.toLocal8Bit());
        // The configuration file is written with owner-only permissions before the controller is
        // constructed, so the controller finds a bound host from the start.
        AppData::writePrivate(writeJson(boundConfiguration().encode(), JsonLayout::indented),
                              data.configuration(), 0600);
        controller = std::make_unique<HostController>(data, Bundle(QStringLiteral(VELTRANO_BENCH_BUNDLE)),
                                                      defaults, clockOverride ? *clockOverride : clock);
        controller->setAccountAccess(QStringLiteral("account-1"));
        controller->start();
    }
};

// One pass when the file holds the status already published: read, decode, compare.
void BM_StatusPassUnchanged(benchmark::State &state)
{
    RunningController running;
    if (!running.controller->hasService()) {
        state.SkipWithError("the host service did not start");
        return;
    }
    // The first advance lets the monitor take in this "online" status once. Every timed advance
    // after it then finds the same bytes, and measures only the read, decode and compare.
    AppData::writePrivate(statusBytes(QStringLiteral("online")), running.data.status(), 0600);
    running.clock.advance(650ms);
    for (auto _ : state)
        running.clock.advance(650ms);
    // Taken once after the loop, so the status is read back outside the timed region.
    benchmark::DoNotOptimize(running.controller->status());
}
BENCHMARK(BM_StatusPassUnchanged);

// One pass when the status changed: read, decode, compare and publish to one observer.
void BM_StatusPassChanged(benchmark::State &state)
{
    RunningController running;
    if (!running.controller->hasService()) {
        state.SkipWithError("the host service did not start");
        return;
    }
    // Counts every emission of changed, and is reported as a counter. It shows whether each timed
    // pass really published.
    int notifications = 0;
    QObject::connect(running.controller.get(), &HostController::changed,
                     [&notifications] { ++notifications; });
    const QByteArray online = statusBytes(QStringLiteral("online"));
    const QByteArray offline = statusBytes(QStringLiteral("offline"));
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        // Written while timing is paused, so only the pass is measured. flip starts false, so the
        // writes go offline, online, offline, and so on; each pass sees a state different from the
        // last one published.
        AppData::writePrivate(flip ? online : offline, running.data.status(), 0600);
        flip = !flip;
        state.ResumeTiming();
        running.clock.advance(650ms);
    }
    state.counters["notifications"] = notifications;
}
BENCHMARK(BM_StatusPassChanged);

// User plus system time of the whole process, all threads included. Seconds and microseconds are
// summed separately. For example, 1 s 700000 µs of user time and 0 s 500000 µs of system time give
// 1 + 1200000/1e6 = 2.2 s.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads VmRSS from /proc/self/status, which is given in kB. For a line "VmRSS:   123456 kB",
// mid(6) and trimmed leave "123456 kB", and its first word over 1024 gives about 120.6 MiB. The
// result is 0 if the file cannot be opened or has no such line.
double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The process's own CPU time and memory while the controller polls an online stand-in on the
// real clock (the stand-in's own cost is not counted: it is another process).
void BM_IdleWithServiceOnline(benchmark::State &state)
{
    // qEnvironmentVariableIntValue gives 0 for an unset or unparsable value. So unset, zero,
    // negative and non-numeric values all fall back to 60 seconds.
    const int seconds = qEnvironmentVariableIntValue("VELTRANO_BENCH_IDLE_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("VELTRANO_BENCH_IDLE_SECONDS")
                            : 60;
    // A real clock, so the controller's timers fire on their own during the idle loop.
    SystemClock clock;
    for (auto _ : state) {
        // Built inside the iteration, so start-up, idling and shutdown all belong to this one run.
        RunningController running(&clock, "{}");
        QElapsedTimer settle;
        settle.start();
        // Waits at most 10 s, handling events in slices of up to 50 ms.
        while (running.controller->connection() != Connection::online && settle.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (running.controller->connection() != Connection::online) {
            state.SkipWithError("the stand-in did not come online");
            return;
        }
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop idle;
        // The nested loop runs the controller's events for the whole idle period until this
        // single-shot timer quits it.
        QTimer::singleShot(std::chrono::seconds(seconds), Qt::PreciseTimer, &idle, &QEventLoop::quit);
        idle.exec();
        const double elapsed = double(wall.elapsed()) / 1000.0;
        const double cpu = cpuSeconds() - cpuBefore;
        // The wall-clock time is reported as the iteration time, to match UseManualTime below.
        state.SetIterationTime(elapsed);
        // For example, 0.3 s of CPU over 60 s gives 0.5 % and 300 ms per minute.
        state.counters["cpu_percent"] = 100.0 * cpu / elapsed;
        state.counters["cpu_ms_per_minute"] = 1000.0 * cpu * 60.0 / elapsed;
        // Sampled at the end of the idle period, while the service is still running.
        state.counters["rss_MiB"] = residentMegabytes();
        // Stops the service, then waits up to 5 s for it to go away before the controller is
        // destroyed at the end of the iteration.
        running.controller->stop();
        QElapsedTimer stopping;
        stopping.start();
        while (running.controller->hasService() && stopping.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}
// A single iteration, timed by hand and reported in seconds.
BENCHMARK(BM_IdleWithServiceOnline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Created before any benchmark runs, because the controller and the waits above rely on Qt's
    // event loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
