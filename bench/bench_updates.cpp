// The update package's cost on a 256 MiB package, each figure beside a public tool doing the same
// work in the same run:
//   verification: the SHA-256 check of the downloaded package (ReleaseClient::verify, the check
//                 that save() runs: 1 MiB blocks on a worker thread) beside `openssl dgst -sha256`
//                 of the same bytes (a whole process);
//   download:     ReleaseClient::download from the account-service stand-in over loopback (streamed
//                 to an anonymous file and hashed while it arrives, flushed to disk, its length and
//                 digest checked, then named) beside `curl -o` of the same URL (a whole process, no
//                 verification, no flush).
// The files are in the page cache for both sides. Each pair ends with its ratio (ours / tool's
// median time; below 1 is faster).
//   build/bench/veltrano_bench_updates [--benchmark_repetitions=N]
#include "app/updates/core/PackageFile.h"
#include "app/updates/core/ReleaseClient.h"
#include "platform/Crypto.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrano;

namespace {

constexpr qint64 kSize = 256 * 1024 * 1024;
const QString kName = QStringLiteral("9.0");
const qint64 kCode = 90;

struct Setup {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/bench-updates-XXXXXX")};
    QString data;    // the package as a plain file
    QString digest;  // its SHA-256
    QProcess server; // the stand-in
    QString origin;
    std::optional<MacRelease> release; // names the plain file's digest
    std::optional<MacRelease> served;  // names the stand-in's package
};
Setup *setup = nullptr;

template <typename T> T await(QCoro::Task<T> task)
{
    while (!task.isReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return QCoro::waitFor(std::move(task));
}

// Runs a command to its end with its output on the null device; answers its wall time.
double runSeconds(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const auto &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s failed\n", argv[0]);
    return seconds;
}

QString packagePath()
{
    return QStringLiteral("/veltrano/updates/macos/files/%1/Veltrano-macos-%2.zip").arg(kCode).arg(kName);
}

void verification(benchmark::State &state)
{
    PackageFile file(setup->root.path());
    QFile source(setup->data);
    if (!source.open(QIODevice::ReadOnly))
        return state.SkipWithError("cannot read the package");
    while (!source.atEnd())
        file.write(source.read(8 * 1024 * 1024));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        await(ReleaseClient::verify(file, *setup->release));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void opensslDigest(benchmark::State &state)
{
    for (auto _ : state)
        state.SetIterationTime(runSeconds({"openssl", "dgst", "-sha256", setup->data.toStdString()}));
    state.SetBytesProcessed(state.iterations() * kSize);
}

void download(benchmark::State &state)
{
    ReleaseClient client;
    const QString folder = setup->root.filePath(QStringLiteral("ours"));
    QDir().mkpath(folder);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QUrl saved = await(client.download(*setup->served, folder, nullptr));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        QFile::remove(saved.toLocalFile());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void curlDownload(benchmark::State &state)
{
    const std::string target = setup->root.filePath(QStringLiteral("curl.zip")).toStdString();
    const std::string url = (setup->origin + packagePath()).toStdString();
    for (auto _ : state) {
        state.SetIterationTime(runSeconds({"curl", "-s", "-f", "-o", target, url}));
        ::unlink(target.c_str());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

BENCHMARK(verification)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(opensslDigest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(download)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(curlDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints as usual and keeps each benchmark's median (or only) real time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration && !times.count(run.run_name.function_name))
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            if (median)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
};

bool prepare(QString &error)
{
    if (!setup->root.isValid())
        return error = QStringLiteral("no temporary folder"), false;
    setup->data = setup->root.filePath(QStringLiteral("package.bin"));
    QFile data(setup->data);
    if (!data.open(QIODevice::WriteOnly))
        return error = QStringLiteral("cannot write the package"), false;
    Sha256 hash;
    for (qint64 at = 0; at < kSize; at += 8 * 1024 * 1024) {
        const QByteArray block = secureRandomBytes(8 * 1024 * 1024);
        hash.add(block);
        data.write(block);
    }
    data.close();
    setup->digest = QString::fromLatin1(hash.finish().toHex());

    setup->server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    setup->server.start(QStringLiteral("node"),
                        {QStringLiteral(UPDATE_SERVER_SCRIPT), QStringLiteral("--port"), QStringLiteral("0"),
                         QStringLiteral("--exit-with-stdin")});
    if (!setup->server.waitForStarted() || !setup->server.waitForReadyRead(10'000))
        return error = QStringLiteral("the stand-in did not start"), false;
    setup->origin =
        QJsonDocument::fromJson(setup->server.readLine()).object()[QStringLiteral("origin")].toString();
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("versionCode"), kCode},
                                                      {QStringLiteral("versionName"), kName},
                                                      {QStringLiteral("size"), kSize}})
                                .toJson(QJsonDocument::Compact);
    QProcess publish;
    publish.start(QStringLiteral("curl"),
                  {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-d"), QString::fromUtf8(body),
                   setup->origin + QStringLiteral("/_control/release")});
    if (!publish.waitForFinished(60'000) || publish.exitCode() != 0)
        return error = QStringLiteral("cannot publish the release"), false;
    // The verification's release names the digest of the plain file; the download's is the
    // stand-in's own package.
    const QJsonObject published = QJsonDocument::fromJson(publish.readAll()).object();
    auto announce = [](const QString &digest) {
        const QJsonObject manifest{{QStringLiteral("versionCode"), kCode},
                                   {QStringLiteral("versionName"), kName},
                                   {QStringLiteral("size"), kSize},
                                   {QStringLiteral("sha256"), digest},
                                   {QStringLiteral("downloadUrl"), packagePath()}};
        return MacRelease::cached(QJsonDocument(manifest).toJson(), setup->origin);
    };
    setup->release = announce(setup->digest);
    setup->served = announce(published[QStringLiteral("sha256")].toString());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup state;
    setup = &state;
    QString error;
    if (!prepare(error)) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(error));
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nverification / openssl dgst: %.2f (throughput ratio %.2f)\n",
                reporter.times["verification"] / reporter.times["opensslDigest"],
                reporter.times["opensslDigest"] / reporter.times["verification"]);
    std::printf("download (hashed, flushed, checked, named) / curl -o (no check, no flush): %.2f\n",
                reporter.times["download"] / reporter.times["curlDownload"]);
    state.server.closeWriteChannel();
    state.server.waitForFinished(3'000);
    benchmark::Shutdown();
    return 0;
}
