// The main executable of a fake Codex desktop bundle. As the real application does at its start,
// it connects to the app-server control socket that CODEX_APP_SERVER_WS_URL names
// ("ws+unix://localhost<socket path>:/") and keeps the connection; without the variable it only
// runs. SIGTERM (the ordinary quit request) ends it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr std::string_view kPrefix = "ws+unix://localhost";
constexpr std::string_view kSuffix = ":/";

bool connectTo(const std::string &path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return connection >= 0 &&
           ::connect(connection, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

} // namespace

int main()
{
    ::alarm(120); // never outlive a test that died
    if (const char *url = std::getenv("CODEX_APP_SERVER_WS_URL")) {
        const std::string_view text(url);
        if (text.size() <= kPrefix.size() + kSuffix.size() || !text.starts_with(kPrefix) ||
            !text.ends_with(kSuffix))
            return 2;
        const std::string path(text.substr(kPrefix.size(), text.size() - kPrefix.size() - kSuffix.size()));
        if (!connectTo(path))
            return 3;
    }
    for (;;)
        ::pause();
}
