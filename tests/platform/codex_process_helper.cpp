// A process for the inspection tests: optionally connects to a Unix socket, optionally first
// starts a copy of itself that does so, reports "ready" and waits for its standard input to end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int main()
{
    if (std::getenv("VELTRANO_HELPER_CHILD")) {
        unsetenv("VELTRANO_HELPER_CHILD");
        const pid_t child = fork();
        if (child == 0) {
            char *arguments[] = {const_cast<char *>("codex_process_helper"), nullptr};
            execve("/proc/self/exe", arguments, environ);
            _exit(127);
        }
        char buffer[64];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        waitpid(child, nullptr, 0);
        return 0;
    }
    int connection = -1;
    if (const char *path = std::getenv("VELTRANO_HELPER_CONNECT")) {
        connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
        if (connection < 0 ||
            connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return 2;
    }
    if (write(STDOUT_FILENO, "ready\n", 6) != 6)
        return 3;
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    if (connection >= 0)
        close(connection);
    return 0;
}
