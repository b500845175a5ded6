// Costs of the shared host model: the configuration save and the status poll.
#include "platform/JsonWriter.h"
#include "shared/AppData.h"
#include "shared/HostStatus.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace veltrano;

namespace {

// Fills every field, including two deepseekHomes entries, so each save also writes a list.
HostConfiguration boundConfiguration()
{
    HostConfiguration configuration;
    configuration.relayUrl = HostConfiguration::accountRelayURL();
    configuration.hostId = QStringLiteral("2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55");
    configuration.hostKey = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    configuration.hostToken = QStringLiteral("token");
    configuration.accountId = QStringLiteral("account-1");
    configuration.accountRelayUrl = configuration.relayUrl;
    configuration.deepseekHomes = {QStringLiteral("/home/user/.dsh"), QStringLiteral("/home/user/work/.dsh")};
    return configuration;
}

// A save over a file that also holds keys the record does not know, as after another writer.
void BM_ConfigurationMergeWrite(benchmark::State &state)
{
    QTemporaryDir directory;
    const AppData data(directory.path());
    HostConfiguration base = boundConfiguration();
    QJsonObject file = base.encode();
    // These two keys are unknown to HostConfiguration. Each save goes over a file that holds them,
    // which is the case named in the comment above.
    file.insert(QStringLiteral("hostServiceTuning"), QJsonObject{{QStringLiteral("heartbeat"), 15}});
    file.insert(QStringLiteral("experimental"), QJsonArray{QStringLiteral("a/b"), true});
    data.prepare();
    AppData::writePrivate(writeJson(file, JsonLayout::indented), data.configuration(), 0600);

    // claudeBin alternates between two paths, so every save differs from the file's current
    // content.
    bool flip = false;
    for (auto _ : state) {
        HostConfiguration next = base;
        next.claudeBin =
            flip ? QStringLiteral("/usr/local/bin/claude") : QStringLiteral("/opt/claude/bin/claude");
        flip = !flip;
        // The returned configuration becomes the previous value handed to the next save.
        base = data.writeConfiguration(next, base);
        benchmark::DoNotOptimize(base);
    }
}
BENCHMARK(BM_ConfigurationMergeWrite)->Unit(benchmark::kMicrosecond);

// Each agent carries six profiles, so 20 agents give 120 profile objects. The non-ASCII message
// makes decoding handle multi-byte UTF-8.
QByteArray statusWithAgents(int count)
{
    QJsonArray agents;
    for (int i = 0; i < count; ++i) {
        QJsonArray profiles;
        for (const char *id : {"desktop", "web", "headless", "acp", "sdk", "sdk-minimal"})
            profiles.append(QJsonObject{{QStringLiteral("id"), QLatin1String(id)},
                                        {QStringLiteral("status"), QStringLiteral("ready")},
                                        {QStringLiteral("installed"), true},
                                        {QStringLiteral("capability"), QStringLiteral("send")}});
        agents.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("agent-%1").arg(i)},
                                  {QStringLiteral("name"), QStringLiteral("Agent %1").arg(i)},
                                  {QStringLiteral("status"), QStringLiteral("ready")},
                                  {QStringLiteral("message"), QStringLiteral("已就绪")},
                                  {QStringLiteral("profiles"), profiles}});
    }
    const QJsonObject status{
        {QStringLiteral("state"), QStringLiteral("online")},
        {QStringLiteral("agents"), agents},
        {QStringLiteral("controller"), QJsonObject{{QStringLiteral("id"), QStringLiteral("phone")}}},
        {QStringLiteral("codexSocketPath"), QStringLiteral("/tmp/codex.sock")}};
    return writeJson(status, JsonLayout::indented);
}

void BM_StatusDecode(benchmark::State &state)
{
    // The benchmark argument is the number of agents; it is 20 in the registration below.
    const QByteArray bytes = statusWithAgents(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(HostStatus::decode(bytes));
    // Lets the report show decoding throughput in bytes per second.
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_StatusDecode)->Arg(20)->Unit(benchmark::kMicrosecond);

} // namespace

// Runs without a QCoreApplication; the code measured here does not use an event loop.
BENCHMARK_MAIN();
