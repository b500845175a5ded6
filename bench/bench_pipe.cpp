// Control-pipe round trip against the stand-in host service, measured beside a baseline in the
// same run: the same request and reply line over plain blocking pipes to a bare Node echo child,
// without DesktopHostPipe, its event-loop reading or its coroutines.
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

std::map<std::string, double> g_medians; // "pipe"/"bare" -> median microseconds, for the ratio

QString nodeExecutable()
{
    const QString configured = qEnvironmentVariable("VELTRANO_NODE_BINARY");
    return configured.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : configured;
}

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
    const double median = latencies[latencies.size() / 2];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    double total = 0;
    for (const double latency : latencies)
        total += latency;
    state.counters["requests_per_s"] = double(latencies.size()) * 1e6 / total; // one at a time, wall clock
    g_medians[key] = median;
}

void BM_PipeRoundTrip(benchmark::State &state)
{
    QTemporaryDir dir;
    QFile config(dir.filePath("config.json"));
    config.open(QIODevice::WriteOnly);
    config.write("{}\n");
    config.close();

    SystemClock clock;
    DesktopHostPipe pipe(clock);
    ChildProcess process(clock);
    ChildCommand command;
    command.program = nodeExecutable();
    command.arguments = {QStringLiteral(VELTRANO_BUNDLE_DIR "/Contents/Resources/host/main.mjs"),
                         QStringLiteral("--config"), config.fileName(), QStringLiteral("--desktop-control")};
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

// The baseline child: posix_spawn with two plain pipes, blocking write and read on our side.
void BM_BareEchoRoundTrip(benchmark::State &state)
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
    const QByteArray node = QFile::encodeName(nodeExecutable());
    const char *argv[] = {node.constData(), "--input-type=module", "-e", kEchoScript, nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, node.constData(), &actions, nullptr, const_cast<char **>(argv), environ);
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
    report(state, latencies, "bare");

    ::close(input[1]); // the child exits at the end of its input
    ::close(output[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace

BENCHMARK(BM_BareEchoRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PipeRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto pipe = g_medians.find("pipe");
    const auto bare = g_medians.find("bare");
    if (pipe != g_medians.end() && bare != g_medians.end() && bare->second > 0)
        std::printf("median round trip: DesktopHostPipe %.1f us, bare echo %.1f us, ratio %.2f\n",
                    pipe->second, bare->second, pipe->second / bare->second);
    return 0;
}
