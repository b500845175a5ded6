// One Codex desktop connection check on a machine with many processes, measured beside the
// command-line tools doing the comparable scans in the same run: `pgrep -f` (every process's
// command line) and `ss -xp` (every Unix socket and the processes holding it).
//
// Set-up: 300 sleeping children of our own, a fake Codex bundle (the inspection tests' helper
// program as its main executable) with one running instance connected to a listening control
// socket under a temporary home.
//
// Process inspection refuses to work as root; run it as an ordinary user, for example:
//   chmod -R a+rX build
//   runuser -u veltrano-test -- build/bench/veltrano_bench_codex
// Medians are reported over 9 repetitions; compare the rows' real times.
#include "platform/ProcessInspection.h"
#include "shared/CodexDesktopInstallation.h"
#include "shared/CodexLoginState.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrano;

namespace {

constexpr int kSleepers = 300;

// Starts `argv` with the environment `env` (null: ours), standard output and error on the null
// device; the child is killed if we die.
pid_t spawn(const std::vector<std::string> &arguments, const std::vector<std::string> *environment = nullptr,
            int input = -1)
{
    std::vector<char *> argv;
    for (const auto &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    if (environment) {
        for (const auto &e : *environment)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            _exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(input >= 0 ? input : null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (environment)
            ::execve(argv[0], argv.data(), envp.data());
        else
            ::execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Runs a command to its end; false unless it exited with status 0 or 1 (no match).
bool run(const std::vector<std::string> &arguments)
{
    const pid_t pid = spawn(arguments);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

// The machine the checks run on, set up once and ended on every way out of main.
struct Machine {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/bench-codex-XXXXXX")};
    QString home;
    QString bundle;
    QString executable;
    QString socketPath;
    QString endpoint;
    int listener = -1;
    int accepted = -1;
    int instanceInput = -1;
    pid_t instance = -1;
    std::vector<pid_t> sleepers;
    std::optional<CodexDesktopInstallation> installation;

    bool setUp(QString &error)
    {
        const QString base = QFileInfo(root.path()).canonicalFilePath();
        home = base + QStringLiteral("/h");
        const QString apps = base + QStringLiteral("/apps");
        bundle = apps + QStringLiteral("/Codex.app");
        executable = bundle + QStringLiteral("/Contents/MacOS/Codex");
        const QString codexHome = home + QStringLiteral("/.codex");
        socketPath = codexHome + QStringLiteral("/app-server-control/app-server-control.sock");
        if (!QDir().mkpath(codexHome + QStringLiteral("/app-server-control")) ||
            !QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")))
            return error = QStringLiteral("cannot make the temporary home"), false;
        QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
        if (!plist.open(QIODevice::WriteOnly) ||
            plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>CFBundleIdentifier</key><string>com.openai.codex</string>"
                        "<key>CFBundleExecutable</key><string>Codex</string>"
                        "<key>CFBundleShortVersionString</key><string>26.1201.41126</string>"
                        "<key>CFBundleVersion</key><string>33981</string></dict></plist>\n") < 0)
            return error = QStringLiteral("cannot write Info.plist"), false;
        plist.close();
        if (!QFile::copy(QStringLiteral(CODEX_PROCESS_HELPER), executable) ||
            !QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return error = QStringLiteral("cannot copy the helper program"), false;
        endpoint = *CodexLoginState::endpoint(socketPath, codexHome);

        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(),
                     sizeof address.sun_path - 1);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0)
            return error = QStringLiteral("cannot listen on the control socket"), false;

        for (int i = 0; i < kSleepers; ++i) {
            const pid_t pid = spawn({"/bin/sleep", "3600"}, nullptr);
            if (pid < 0)
                return error = QStringLiteral("cannot start the sleeping processes"), false;
            sleepers.push_back(pid);
        }

        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return error = QStringLiteral("cannot make a pipe"), false;
        const std::vector<std::string> environment{"HOME=" + home.toStdString(), "PATH=/usr/bin:/bin",
                                                   "VELTRANO_HELPER_CONNECT=" + socketPath.toStdString()};
        instance = spawn({executable.toStdString()}, &environment, input[0]);
        ::close(input[0]);
        instanceInput = input[1];
        // the kernel names the peer once the connection is accepted
        accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (instance < 0 || accepted < 0)
            return error = QStringLiteral("the Codex instance did not connect"), false;

        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(apps));
        CodexDesktopServices services = CodexDesktopServices::system();
        services.home = home;
        installation = CodexDesktopInstallation::locate(services);
        if (!installation)
            return error = QStringLiteral("the fake Codex bundle is not found"), false;
        if (installation->connection(endpoint, std::nullopt) != CodexDesktopConnection::connected)
            return error = QStringLiteral("the instance is not seen as connected"), false;
        return true;
    }

    ~Machine()
    {
        if (instanceInput >= 0)
            ::close(instanceInput);
        for (const pid_t pid : sleepers)
            ::kill(pid, SIGKILL);
        if (instance > 0)
            ::kill(instance, SIGKILL);
        for (const pid_t pid : sleepers)
            ::waitpid(pid, nullptr, 0);
        if (instance > 0)
            ::waitpid(instance, nullptr, 0);
        if (accepted >= 0)
            ::close(accepted);
        if (listener >= 0)
            ::close(listener);
    }
};

Machine *g_machine = nullptr;

void connectionCheck(benchmark::State &state)
{
    for (auto _ : state) {
        const auto connection = g_machine->installation->connection(g_machine->endpoint, std::nullopt);
        benchmark::DoNotOptimize(connection);
        if (connection != CodexDesktopConnection::connected) {
            state.SkipWithError("the instance is no longer connected");
            break;
        }
    }
}

void pgrepCommandLines(benchmark::State &state)
{
    const std::vector<std::string> command{"pgrep", "-f", g_machine->executable.toStdString()};
    for (auto _ : state) {
        if (!run(command)) {
            state.SkipWithError("pgrep failed");
            break;
        }
    }
}

void ssUnixSockets(benchmark::State &state)
{
    const std::vector<std::string> command{"ss", "-xp"};
    for (auto _ : state) {
        if (!run(command)) {
            state.SkipWithError("ss failed");
            break;
        }
    }
}

} // namespace

BENCHMARK(connectionCheck)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(pgrepCommandLines)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(ssUnixSockets)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    if (::getuid() == 0 || ::geteuid() == 0) {
        std::fprintf(stderr, "process inspection refuses to work as root: run this as an ordinary user\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Machine machine;
    QString error;
    if (!machine.setUp(error)) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(error));
        return 1;
    }
    g_machine = &machine;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_machine = nullptr;
    return 0;
}
