// Cost of one read of the agent list with the real installation checks: a running host
// controller whose status lists the three built-in agents, the two automatic agents and six
// DeepSeek profiles, agent tools on PATH and a folder of application bundles. The controller keeps
// the installations between status passes and changes, so a read between them and the first read
// after one are measured apart.
#include "app/host/HostController.h"
#include "app/shell/core/AgentLaunchController.h"
#include "platform/JsonWriter.h"
#include "platform/UserDefaults.h"
#include "shared/CodexDesktopInstallation.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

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

QJsonObject agent(const char *id, const char *status, const QJsonArray &profiles = {})
{
    QJsonObject object{{QStringLiteral("id"), QString::fromLatin1(id)},
                       {QStringLiteral("name"), QString::fromLatin1(id)},
                       {QStringLiteral("status"), QString::fromLatin1(status)}};
    if (!profiles.isEmpty())
        object.insert(QStringLiteral("profiles"), profiles);
    return object;
}

QByteArray statusBytes()
{
    QJsonArray profiles;
    for (const char *id : {"desktop", "web", "headless", "acp", "sdk", "sdk-minimal"})
        profiles.append(QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)},
                                    {QStringLiteral("status"), QStringLiteral("ready")},
                                    {QStringLiteral("installed"), true}});
    const QJsonArray agents{
        agent("codex", "ready"),       agent("claude", "ready"),       agent("deepseek", "ready", profiles),
        agent("antigravity", "ready"), agent("workbuddy", "wakeable"), agent("workbuddy-code", "ready")};
    return writeJson(QJsonObject{{QStringLiteral("state"), QStringLiteral("online")},
                                 {QStringLiteral("agents"), agents},
                                 {QStringLiteral("codexLocalRuntime"), true},
                                 {QStringLiteral("codexSocketPath"), QStringLiteral("/tmp/codex.sock")}},
                     JsonLayout::indented);
}

void writeTool(const QString &path)
{
    test::writeFile(path, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void BM_AgentsRead(benchmark::State &state)
{
    QTemporaryDir directory;
    const QString bin = directory.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    for (const char *tool : {"claude", "codex", "dsh"})
        writeTool(bin + QLatin1Char('/') + QLatin1String(tool));
    qputenv("PATH", (bin + QStringLiteral(":/usr/bin:/bin")).toLocal8Bit());
    const QString applications = directory.filePath(QStringLiteral("Applications"));
    for (const char *name : {"Editor", "Mail", "Notes"})
        test::writeInfoPlist(
            applications + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".app"),
            {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.") + QLatin1String(name)},
             {QStringLiteral("CFBundleExecutable"), QLatin1String(name)}});
    qputenv("VELTRANO_APPLICATION_DIRS", applications.toLocal8Bit());
    qputenv("VELTRANO_STANDIN_SCENARIO", directory.filePath(QStringLiteral("scenario.json")).toLocal8Bit());
    test::writeFile(directory.filePath(QStringLiteral("scenario.json")), "{\"status\": []}");

    test::FakeClock clock;
    UserDefaults defaults(directory.filePath(QStringLiteral("defaults.json")));
    AppData data(directory.filePath(QStringLiteral("data")));
    data.prepare();
    AppData::writePrivate(writeJson(boundConfiguration().encode(), JsonLayout::indented),
                          data.configuration(), 0600);
    HostController controller(data, Bundle(QStringLiteral(VELTRANO_BENCH_BUNDLE)), defaults, clock);
    controller.setAccountAccess(QStringLiteral("account-1"));
    controller.start();
    if (!controller.hasService()) {
        state.SkipWithError("the host service did not start");
        return;
    }
    AppData::writePrivate(statusBytes(), data.status(), 0600);
    clock.advance(650ms);
    HostControllerLaunchHost host(controller);
    AgentLaunchController launcher(host, defaults, Bundle(QStringLiteral(VELTRANO_BENCH_BUNDLE)), clock);
    if (launcher.agents().size() != 5) {
        state.SkipWithError("the status was not read");
        return;
    }
    const int part = int(state.range(0));
    // Each installation check alone, as its own member answers it (looked up on every call), to
    // show where the time of a lookup goes.
    if (part >= 5) {
        for (auto _ : state) {
            switch (part) {
            case 5: benchmark::DoNotOptimize(controller.agentIsInstalled(Agent::codex)); break;
            case 6: benchmark::DoNotOptimize(controller.agentIsInstalled(Agent::claude)); break;
            case 7: benchmark::DoNotOptimize(controller.agentIsInstalled(Agent::deepseek)); break;
            case 8: benchmark::DoNotOptimize(controller.claudeDesktopIsInstalled()); break;
            case 9: benchmark::DoNotOptimize(controller.hasDeepSeekDesktop()); break;
            default: benchmark::DoNotOptimize(CodexDesktopInstallation::locate()); break;
            }
        }
        controller.stop();
        return;
    }
    const AgentHostSnapshot snapshot = host.snapshot();
    for (auto _ : state) {
        switch (part) {
        case 0: benchmark::DoNotOptimize(launcher.agents()); break;
        case 1: benchmark::DoNotOptimize(host.snapshot()); break;
        case 2: benchmark::DoNotOptimize(AgentCatalogue::agents(snapshot)); break;
        case 3:
            // The first read after a status pass or a change: the installations looked up again.
            controller.forgetInstallations();
            benchmark::DoNotOptimize(launcher.agents());
            break;
        default:
            controller.forgetInstallations();
            benchmark::DoNotOptimize(controller.installations());
            break;
        }
    }
    controller.stop();
}
// 0: a read between changes (the installations kept); 1: only the host snapshot; 2: only the
// rules; 3: the first read after a status pass or change (the installations looked up again);
// 4: only that lookup; 5-7: the codex, claude and dsh tool lookups; 8-10: the Claude, DeepSeek and
// Codex desktop lookups, each alone.
BENCHMARK(BM_AgentsRead)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
