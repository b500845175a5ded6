// CPU time of one whole DeepSeek preparation pass of the host controller: user plus system time
// of this process and of the child processes it waited for (getrusage), over the desktop, web and
// headless profiles of three approved homes, beside the stand-in host service, with the stand-in
// "deepseek-cli.mjs" and a DeepSeek desktop bundle whose tool is the tests' fake dsh:
//   installing:         no profile set up, the desktop application not running: dsh installs the
//                       plug-in into every profile of every home;
//   current, running:   every profile current and the desktop application running: the pass asks
//                       it once per home through "deepseek-cli.mjs update-desktop-plugin" (the
//                       pass the controller repeats while the application runs);
//   current, idle:      every profile current, the application not running: no child at all.
// The host service's own work (it is another process) is not counted. Run it as a normal user:
// the process scans see only the caller's processes, and none as the super-user.
#include "app/host/HostController.h"
#include "platform/JsonWriter.h"
#include "platform/UserDefaults.h"
#include "tests/app/host/HostControllerParts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

constexpr int kHomes = 3;

struct CpuTime {
    double own = 0;
    double children = 0;
};

double seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

CpuTime cpuTime()
{
    rusage own{};
    rusage children{};
    getrusage(RUSAGE_SELF, &own);
    getrusage(RUSAGE_CHILDREN, &children);
    return {seconds(own.ru_utime) + seconds(own.ru_stime),
            seconds(children.ru_utime) + seconds(children.ru_stime)};
}

bool write(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !executable || QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A bound controller on the real clock whose stand-in service is online, DeepSeek on for three
// homes, and a DeepSeek desktop bundle whose tool is the fake dsh.
class Preparation {
public:
    Preparation()
    {
        m_data.prepare();
        const QString bundle = m_directory.filePath(QStringLiteral("apps/DeepSeek Harness.app"));
        m_desktop = bundle + QStringLiteral("/Contents/MacOS/DeepSeek Harness");
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        m_ready =
            !node.isEmpty() && QDir().mkpath(QFileInfo(m_desktop).path()) &&
            write(bundle + QStringLiteral("/Contents/Info.plist"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>com.deepseek.dsh</string>"
                  "<key>CFBundleExecutable</key><string>DeepSeek Harness</string></dict></plist>\n") &&
            QFile::copy(QStringLiteral("/bin/sleep"), m_desktop) &&
            QFile::setPermissions(m_desktop, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
            write(bundle + QStringLiteral("/Contents/Resources/runtime/cli/bin/dsh"),
                  "#!/bin/sh\nexec '" + QFile::encodeName(node) + "' '" VELTRANO_BENCH_FAKE_DSH "' \"$@\"\n",
                  true);
        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(m_directory.filePath(QStringLiteral("apps"))));
        const QString scenario = m_directory.filePath(QStringLiteral("scenario.json"));
        m_ready = m_ready && write(scenario, "{\"status\": []}");
        qputenv("VELTRANO_STANDIN_SCENARIO", QFile::encodeName(scenario));

        HostConfiguration configuration;
        configuration.relayUrl = HostConfiguration::accountRelayURL();
        configuration.accountRelayUrl = configuration.relayUrl;
        configuration.hostId = QStringLiteral("2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55");
        configuration.hostKey = QStringLiteral("host-key");
        configuration.hostToken = QStringLiteral("token");
        configuration.accountId = QStringLiteral("account-1");
        configuration.deepseekEnabled = true;
        for (int i = 1; i <= kHomes; ++i)
            configuration.deepseekHomes.append(home(i));
        AppData::writePrivate(writeJson(configuration.encode(), JsonLayout::indented), m_data.configuration(),
                              0600);
        resetHomes();

        m_controller = std::make_unique<HostController>(m_data, Bundle(QStringLiteral(VELTRANO_BENCH_BUNDLE)),
                                                        m_defaults, SystemClock::instance());
        m_controller->setAccountAccess(QStringLiteral("account-1"));
        m_controller->start();
        AppData::writePrivate("{\"state\": \"online\"}", m_data.status(), 0600);
        // The service's start runs the first pass, which sets every profile up.
        m_ready = m_ready && m_controller->hasService() &&
                  waitUntil([this] { return m_controller->status().has_value() && idle(); });
    }

    ~Preparation()
    {
        stopDesktop();
        m_controller.reset();
    }

    bool ready() const { return m_ready; }
    QString home(int n) const { return m_directory.filePath(QStringLiteral("homes/h%1").arg(n)); }

    // Every home back to a desktop profile with a manifest and nothing set up.
    void resetHomes()
    {
        for (int i = 1; i <= kHomes; ++i) {
            QDir(home(i)).removeRecursively();
            write(home(i) + QStringLiteral("/profiles/desktop/package.json"), "{}\n");
        }
    }

    bool startDesktop()
    {
        char *const argv[] = {const_cast<char *>("DeepSeek Harness"), const_cast<char *>("600"), nullptr};
        const QByteArray path = QFile::encodeName(m_desktop);
        if (posix_spawn(&m_desktopPid, path.constData(), nullptr, nullptr, argv, environ) != 0)
            m_desktopPid = 0;
        return m_desktopPid > 0;
    }

    void stopDesktop()
    {
        if (m_desktopPid > 0) {
            ::kill(m_desktopPid, SIGKILL);
            ::waitpid(std::exchange(m_desktopPid, 0), nullptr, 0);
        }
    }

    // Runs one whole pass; false when it did not end within a minute.
    bool pass()
    {
        const int passes =
            veltrano::test::HostControllerParts::deepSeekPreparationRunner(*m_controller).passesStarted();
        m_controller->refreshDeepSeekPreparation();
        return waitUntil([&] {
            const auto &runner =
                veltrano::test::HostControllerParts::deepSeekPreparationRunner(*m_controller);
            return runner.passesStarted() == passes + 1 && !runner.isRunning();
        });
    }

    const DeepSeekPreparation &published() const { return m_controller->deepSeekPreparation(); }

private:
    bool idle() const
    {
        const auto &runner = veltrano::test::HostControllerParts::deepSeekPreparationRunner(*m_controller);
        return !runner.isRunning() && !runner.hasFollowUp();
    }

    template <typename Condition> bool waitUntil(Condition condition)
    {
        QElapsedTimer waited;
        waited.start();
        while (!condition()) {
            if (waited.elapsed() > 60000)
                return false;
            // Blocks until something happens (the status monitor wakes it every 0.65 s at least);
            // the overload with a time limit would poll and burn the CPU time measured here.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    QTemporaryDir m_directory;
    UserDefaults m_defaults{m_directory.filePath(QStringLiteral("defaults.json"))};
    AppData m_data{m_directory.filePath(QStringLiteral("data"))};
    QString m_desktop;
    pid_t m_desktopPid = 0;
    bool m_ready = false;
    std::unique_ptr<HostController> m_controller;
};

enum class Case { installing, currentRunning, currentIdle };

void BM_PreparationPass(benchmark::State &state)
{
    if (::geteuid() == 0) {
        state.SkipWithError("run as a normal user");
        return;
    }
    const Case kind = Case(state.range(0));
    Preparation preparation;
    if (!preparation.ready()) {
        state.SkipWithError("the controller, its stand-in service or the first pass did not come up");
        return;
    }
    if (kind == Case::currentRunning && !preparation.startDesktop()) {
        state.SkipWithError("the desktop application did not start");
        return;
    }
    CpuTime total;
    for (auto _ : state) {
        if (kind == Case::installing)
            preparation.resetHomes();
        const CpuTime before = cpuTime();
        QElapsedTimer wall;
        wall.start();
        if (!preparation.pass()) {
            state.SkipWithError("the pass did not end");
            return;
        }
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        const CpuTime after = cpuTime();
        total.own += after.own - before.own;
        total.children += after.children - before.children;
    }
    if (kind != Case::currentIdle && !preparation.published().preparedDesktopHome)
        state.SkipWithError("the pass prepared no desktop home");
    const auto perPass = [](double value) {
        return benchmark::Counter(1000.0 * value, benchmark::Counter::kAvgIterations);
    };
    state.counters["cpu_ms"] = perPass(total.own + total.children);
    state.counters["own_cpu_ms"] = perPass(total.own);
    state.counters["children_cpu_ms"] = perPass(total.children);
}

} // namespace

BENCHMARK(BM_PreparationPass)
    ->ArgName("installing")
    ->Arg(int(Case::installing))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparationPass)
    ->ArgName("currentRunning")
    ->Arg(int(Case::currentRunning))
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparationPass)
    ->ArgName("currentIdle")
    ->Arg(int(Case::currentIdle))
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
