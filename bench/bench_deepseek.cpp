// Costs of the DeepSeek plug-in checks: the scan for active profiles over the user's processes
// (about 1,000 extra sleeping processes are started for it) beside `pgrep -a dsh`, which reads the
// same /proc entries, and the state of one profile whose bridge is current.
//
// The scan reads only the caller's processes and nothing as the super-user: run it as a normal
// user (scripts/test.sh's test user, for example). VELTRANO_BENCH_PROCESSES changes the count.
#include "app/host/DeepSeekPluginInstallation.h"
#include "platform/ProcessInspection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace veltrano;

namespace {

// Spawns `argv` in a process group of its own with its output on the null device.
pid_t spawn(std::vector<const char *> argv, bool ownGroup)
{
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, const_cast<char **>(argv.data()), environ) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

int processCount()
{
    int count = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        entry.toInt(&number);
        count += number ? 1 : 0;
    }
    return count;
}

// About `count` sleeping processes of the user, ended with their group.
class Sleepers {
public:
    explicit Sleepers(int count)
    {
        const int before = processCount();
        const std::string script =
            "i=0; while [ $i -lt " + std::to_string(count) + " ]; do sleep 600 & i=$((i+1)); done; wait";
        m_group = spawn({"sh", "-c", script.c_str()}, true);
        while (m_group > 0 && processCount() < before + count)
            ::usleep(10000);
    }
    ~Sleepers()
    {
        if (m_group > 0) {
            ::kill(-m_group, SIGTERM);
            ::waitpid(m_group, nullptr, 0);
        }
    }

private:
    pid_t m_group = 0;
};

void BM_activeProfiles(benchmark::State &state)
{
    if (::geteuid() == 0)
        state.SkipWithError("run as a normal user");
    for (auto _ : state)
        benchmark::DoNotOptimize(DeepSeekPluginInstallation::scanActiveProfiles(ProcessInspection::system()));
    state.counters["processes"] = processCount();
}

void BM_pgrep(benchmark::State &state)
{
    for (auto _ : state) {
        const pid_t pid = spawn({"pgrep", "-a", "dsh"}, false);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

void BM_stateOfOneProfile(benchmark::State &state)
{
    QTemporaryDir directory;
    QByteArray archive(16 * 1024, 'x'); // about the bridge archive's size
    const QString staged = directory.filePath(QStringLiteral("bridge.tgz"));
    const QString home = directory.filePath(QStringLiteral("home"));
    const QDir profile(DeepSeekPluginInstallation::profileDirectory(DeepSeekProfile::web, home));
    const QDir runtime(profile.filePath(QStringLiteral("node_modules/veltrano-deepseek-bridge")));
    QDir().mkpath(runtime.path());
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    };
    write(staged, archive);
    write(runtime.filePath(QStringLiteral("package.json")), "{}");
    write(runtime.filePath(QStringLiteral("index.mjs")), "export {};\n");
    write(profile.filePath(QStringLiteral("package.json")),
          "{\"dependencies\": {\"veltrano-deepseek-bridge\": \"file:" + staged.toUtf8() +
              "\"}, \"dsh\": {\"profile\": {\"bundles\": [\"veltrano-deepseek-bridge\"]}}}");
    if (DeepSeekPluginInstallation::state(DeepSeekProfile::web, home, staged) !=
        DeepSeekPluginInstallation::InstallationState::current)
        state.SkipWithError("the fixture is not current");
    for (auto _ : state)
        benchmark::DoNotOptimize(DeepSeekPluginInstallation::state(DeepSeekProfile::web, home, staged));
}

} // namespace

BENCHMARK(BM_activeProfiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pgrep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stateOfOneProfile)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const int count = qEnvironmentVariableIsSet("VELTRANO_BENCH_PROCESSES")
                          ? qEnvironmentVariableIntValue("VELTRANO_BENCH_PROCESSES")
                          : 1000;
    const Sleepers sleepers(count);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
