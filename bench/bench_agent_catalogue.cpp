// Cost of one read of the agent list with the real installation checks: a running host
// controller whose status lists the three built-in agents, the two automatic agents and six
// DeepSeek profiles, agent tools on PATH and a folder of application bundles.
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
    // Each installation check alone, to show where the time of a read goes.
    if (part >= 3) {
        for (auto _ : state) {
            switch (part) {
            case 3: benchmark::DoNotOptimize(controller.agentIsInstalled(Agent::codex)); break;
            case 4: benchmark::DoNotOptimize(controller.agentIsInstalled(Agent::claude)); break;
            case 5: benchmark::DoNotOptimize(controller.agentIsInstalled(Agent::deepseek)); break;
            case 6: benchmark::DoNotOptimize(controller.claudeDesktopIsInstalled()); break;
            case 7: benchmark::DoNotOptimize(controller.hasDeepSeekDesktop()); break;
            default: benchmark::DoNotOptimize(CodexDesktopInstallation::locate()); break;
            }
        }
        controller.stop();
        return;
    }
    const AgentHostSnapshot snapshot = host.snapshot();
    for (auto _ : state) {
        if (part == 0)
            benchmark::DoNotOptimize(launcher.agents());
        else if (part == 1)
            benchmark::DoNotOptimize(host.snapshot());
        else
            benchmark::DoNotOptimize(AgentCatalogue::agents(snapshot));
    }
    controller.stop();
}
// 0: the whole read; 1: only the host snapshot with its installation checks; 2: only the rules;
// 3-5: the codex, claude and dsh tool lookups; 6-8: the Claude, DeepSeek and Codex desktop lookups.
BENCHMARK(BM_AgentsRead)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
