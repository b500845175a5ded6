// Control-pipe round trip against the stand-in host service, measured beside baselines in the
// same run: the same request and reply line over plain blocking pipes, without DesktopHostPipe,
// its event-loop reading or its coroutines, to
//   - the very same stand-in (same script, arguments and configuration, its diagnostics to the
//     null device as under ChildProcess): the same child work on both sides, so the ratio is
//     DesktopHostPipe's own cost;
//   - a bare Node echo child, which skips the stand-in's own work per request (two diagnostic
//     lines, its scenario lookup), for comparison with earlier figures.
#include "app/host/DesktopHostPipe.h"
#include "platform/ChildProcess.h"

#include "platform/JsonWriter.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace veltrano;

namespace {

// What the stand-in does for a request, and nothing else.
constexpr const char *kEchoScript = R"JS(
import fs from 'node:fs';
let pending = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  pending = Buffer.concat([pending, chunk]);
  let end;
  while ((end = pending.indexOf(0x0a)) >= 0) {
    const request = JSON.parse(pending.subarray(0, end).toString('utf8'));
    pending = pending.subarray(end + 1);
    fs.writeSync(1, `${JSON.stringify({ id: request.id, ok: true })}\n`);
  }
});
process.stdin.on('end', () => process.exit(0));
)JS";

// "pipe"/"bare"/"standIn" -> every latency measured, in microseconds, pooled over repetitions: with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true the sides take turns, so a
// change of load on a shared machine hits them alike.
std::map<std::string, std::vector<double>> g_latencies;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString nodeExecutable()
{
    const QString configured = qEnvironmentVariable("VELTRANO_NODE_BINARY");
    return configured.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : configured;
}

const QString kStandInScript = QStringLiteral(VELTRANO_BUNDLE_DIR "/Contents/Resources/host/main.mjs");

// An empty configuration for the stand-in, in a folder of its own.
struct StandInConfig {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("config.json"));
    StandInConfig()
    {
        QFile config(path);
        config.open(QIODevice::WriteOnly);
        config.write("{}\n");
    }
};

QByteArray requestLine()
{
    const QJsonObject request{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()},
                              {"command", "checkOptionalAgent"},
                              {"params", QJsonObject{{"id", "workbuddy"}}}};
    return writeJson(request, JsonLayout::compact) + '\n';
}

void report(benchmark::State &state, std::vector<double> &latencies, const std::string &key)
{
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    double total = 0;
    for (const double latency : latencies)
        total += latency;
    state.counters["requests_per_s"] = double(latencies.size()) * 1e6 / total; // one at a time, wall clock
    auto &pooled = g_latencies[key];
    pooled.insert(pooled.end(), latencies.begin(), latencies.end());
}

void BM_PipeRoundTrip(benchmark::State &state)
{
    const StandInConfig config;
    SystemClock clock;
    DesktopHostPipe pipe(clock);
    ChildProcess process(clock);
    ChildCommand command;
    command.program = nodeExecutable();
    command.arguments = {kStandInScript, QStringLiteral("--config"), config.path,
                         QStringLiteral("--desktop-control")};
    command.descriptors = pipe.childDescriptors();
    command.outputLimit = 0;
    command.errorLimit = 0;
    QCoro::Task<void> started = process.start(command, {});
    while (!started.isReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!process.isRunning()) {
        state.SkipWithError("cannot start the stand-in host service");
        return;
    }
    pipe.startReading();

    const DesktopHostPipe::Params params{{"id", "workbuddy"}};
    auto roundTrip = [&] {
        QCoro::Task<bool> task = pipe.send(QStringLiteral("checkOptionalAgent"), params);
        while (!task.isReady())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    for (int i = 0; i < 50; ++i) // Node's start-up and first compilations
        roundTrip();

    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        roundTrip();
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, latencies, "pipe");

    QCoro::Task<bool> stop = pipe.send(QStringLiteral("stop"));
    while (!process.exit())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    pipe.close();
}

// A baseline child: posix_spawn with two plain pipes, blocking write and read on our side; its
// standard error goes to the null device.
void blockingRoundTrips(benchmark::State &state, const std::vector<QByteArray> &arguments,
                        const std::string &key)
{
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray node = QFile::encodeName(nodeExecutable());
    std::vector<const char *> argv{node.constData()};
    for (const QByteArray &argument : arguments)
        argv.push_back(argument.constData());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, node.constData(), &actions, nullptr, const_cast<char **>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(output[0]);
        state.SkipWithError("cannot start node");
        return;
    }

    QByteArray buffer;
    auto roundTrip = [&] {
        const QByteArray line = requestLine();
        if (::write(input[1], line.constData(), size_t(line.size())) != line.size())
            return false;
        qsizetype end;
        while ((end = buffer.indexOf('\n')) < 0) {
            char bytes[4096];
            const ssize_t count = ::read(output[0], bytes, sizeof bytes);
            if (count <= 0)
                return false;
            buffer.append(bytes, count);
        }
        const QJsonObject reply = QJsonDocument::fromJson(buffer.left(end)).object();
        buffer.remove(0, end + 1);
        return reply.value("ok").toBool();
    };
    for (int i = 0; i < 50; ++i)
        roundTrip();

    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!roundTrip()) {
            state.SkipWithError("echo child failed");
            break;
        }
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, latencies, key);

    ::close(input[1]); // the child exits at the end of its input
    ::close(output[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void BM_BareEchoRoundTrip(benchmark::State &state)
{
    blockingRoundTrips(state, {"--input-type=module", "-e", kEchoScript}, "bare");
}

void BM_BareStandInRoundTrip(benchmark::State &state)
{
    const StandInConfig config;
    blockingRoundTrips(
        state,
        {QFile::encodeName(kStandInScript), "--config", QFile::encodeName(config.path), "--desktop-control"},
        "standIn");
}

} // namespace

BENCHMARK(BM_BareEchoRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BareStandInRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PipeRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::map<std::string, double> medians;
    for (const auto &[key, latencies] : g_latencies)
        medians[key] = median(latencies);
    if (medians.count("pipe") && medians.count("standIn"))
        std::printf(
            "median round trip, same stand-in child: DesktopHostPipe %.1f us, blocking pipes %.1f us, "
            "ratio %.2f\n",
            medians["pipe"], medians["standIn"], medians["pipe"] / medians["standIn"]);
    if (medians.count("pipe") && medians.count("bare"))
        std::printf("median round trip: DesktopHostPipe %.1f us, bare echo %.1f us, ratio %.2f\n",
                    medians["pipe"], medians["bare"], medians["pipe"] / medians["bare"]);
    return 0;
}
