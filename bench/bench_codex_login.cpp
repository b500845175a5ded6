// One whole pass of VeltranoCodexLogin (process start to exit) with the stand-in runtime, measured
// beside one `systemctl --user show-environment` in the same run: a pass calls systemctl five
// times and Node.js once, so the pair shows where its time goes.
//
// Set-up: a copy of the built bundle's agent and runtime script in a temporary bundle, a
// temporary home, a qualified fake Codex desktop bundle, and a fake `systemctl` (variables kept in
// a file) and `loginctl` on PATH. The hand-off is on and the variable free, so every pass runs
// the runtime script and every check; the variable set by a pass is removed before the next.
//
// The agent refuses root; run it as an ordinary user, for example:
//   chmod -R a+rX build
//   runuser -u veltrano-test -- build/bench/veltrano_bench_codex_login
#include "codex-login/CommandRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    file.close();
    if (executable)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QByteArray plist(const QByteArray &members)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + members +
           "</dict></plist>\n";
}

struct Setup {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/cb-XXXXXX")};
    QString home = root.filePath(QStringLiteral("h"));
    QString bin = root.filePath(QStringLiteral("bin"));
    QString state = root.filePath(QStringLiteral("state"));
    QString agent = root.filePath(QStringLiteral("Veltrano.app/Contents/MacOS/VeltranoCodexLogin"));
    CommandRunner::Environment environment;

    Setup()
    {
        const QString built = QStringLiteral(VELTRANO_BUNDLE);
        QDir().mkpath(QFileInfo(agent).path());
        QFile::copy(built + QStringLiteral("/Contents/MacOS/VeltranoCodexLogin"), agent);
        QDir().mkpath(root.filePath(QStringLiteral("Veltrano.app/Contents/Resources/host")));
        QFile::copy(
            built + QStringLiteral("/Contents/Resources/host/codex-local-runtime.mjs"),
            root.filePath(QStringLiteral("Veltrano.app/Contents/Resources/host/codex-local-runtime.mjs")));
        writeFile(root.filePath(QStringLiteral("Veltrano.app/Contents/Info.plist")),
                  plist("<key>CFBundleIdentifier</key><string>com.veltrano.macos</string>"
                        "<key>VeltranoCodexDesktopHandoffEnabled</key><true/>"));
        writeFile(root.filePath(QStringLiteral("apps/Codex.app/Contents/Info.plist")),
                  plist("<key>CFBundleIdentifier</key><string>com.openai.codex</string>"
                        "<key>CFBundleExecutable</key><string>Codex</string>"
                        "<key>CFBundleShortVersionString</key><string>26.1201.41126</string>"
                        "<key>CFBundleVersion</key><string>33981</string>"));
        QDir().mkpath(root.filePath(QStringLiteral("apps/Codex.app/Contents/Resources")));
        writeFile(root.filePath(QStringLiteral("apps/Codex.app/Contents/MacOS/Codex")), "#!/bin/sh\n", true);
        writeFile(bin + QStringLiteral("/codex"), "#!/bin/sh\n", true);
        writeFile(bin + QStringLiteral("/loginctl"),
                  "#!/bin/sh\ncase \"$1\" in\n show-user) echo c2;;\n show-session) echo x11;;\nesac\n",
                  true);
        const QByteArray stateDir = QFile::encodeName(state);
        writeFile(
            bin + QStringLiteral("/systemctl"),
            "#!/bin/sh\nstate='" + stateDir +
                "'\ncase \"$2\" in\n"
                "show-environment) cat \"$state/env\";;\n"
                "set-environment) name=${3%%=*}; grep -v \"^$name=\" \"$state/env\" > \"$state/env.new\"; "
                "echo \"$3\" >> \"$state/env.new\"; mv \"$state/env.new\" \"$state/env\";;\n"
                "unset-environment) grep -v \"^$3=\" \"$state/env\" > \"$state/env.new\"; "
                "mv \"$state/env.new\" \"$state/env\";;\nesac\n",
            true);
        resetVariables();
        writeFile(state + QStringLiteral("/scenario.json"), "{\"codexRuntime\": {\"serve\": false}}");
        writeFile(home + QStringLiteral("/.local/share/Veltrano/config.json"),
                  "{\"codexLocalRuntime\": true}");
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
        environment.insert(QStringLiteral("VELTRANO_APPLICATION_DIRS"),
                           root.filePath(QStringLiteral("apps")));
        environment.insert(QStringLiteral("VELTRANO_STANDIN_SCENARIO"),
                           state + QStringLiteral("/scenario.json"));
    }

    void resetVariables()
    {
        writeFile(state + QStringLiteral("/env"), "HOME=" + QFile::encodeName(home) + "\n");
    }
};

void BM_AgentPass(benchmark::State &benchmarkState)
{
    if (::getuid() == 0) {
        benchmarkState.SkipWithError("the agent refuses root; run as an ordinary user");
        return;
    }
    Setup setup;
    const CommandRunner runner{AppData(setup.root.path())};
    for (auto _ : benchmarkState) {
        runner.command(setup.agent, {}, setup.environment, 60s);
        benchmarkState.PauseTiming();
        // The next pass finds the variable free again.
        setup.resetVariables();
        QFile::remove(setup.home + QStringLiteral("/.local/share/Veltrano/codex-login-owner.json"));
        benchmarkState.ResumeTiming();
    }
    QFile status(setup.home + QStringLiteral("/.local/share/Veltrano/codex-login-status.json"));
    if (!status.open(QIODevice::ReadOnly) || !status.readAll().contains("\"prepared\""))
        benchmarkState.SkipWithError("the pass did not end prepared");
}
BENCHMARK(BM_AgentPass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ShowEnvironment(benchmark::State &benchmarkState)
{
    Setup setup;
    const CommandRunner runner{AppData(setup.root.path())};
    CommandRunner::Environment environment = setup.environment;
    for (auto _ : benchmarkState)
        runner.command(setup.bin + QStringLiteral("/systemctl"),
                       {QStringLiteral("--user"), QStringLiteral("show-environment")}, environment, 5s);
}
BENCHMARK(BM_ShowEnvironment)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
