#pragma once

#include "AppError.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/ProcessInspection.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace veltrano {

class ApplicationRegistry;
class CodeSignature;
class Workspace;

// How the running Codex desktop application stands towards the local runtime's control socket.
enum class CodexDesktopConnection {
    notRunning,
    requiresRestart,
    launchConfigured,
    connected,
    unknown,
};

// The platform as the Codex desktop support sees it; tests substitute fakes.
struct CodexDesktopServices {
    const ApplicationRegistry *registry = nullptr;
    const ProcessInspection *processes = nullptr;
    const CodeSignature *signature = nullptr;
    Workspace *workspace = nullptr;
    Clock *clock = nullptr;
    // The user's home directory, whose ".codex" the runtime serves.
    QString home;
    // Reads the endpoint variable of the user's session; unset: the bounded query of the
    // user manager.
    std::function<QCoro::Task<std::optional<QString>>(std::stop_token)> launchEndpoint;

    static CodexDesktopServices system();
};

// A file as it is on disk now; a replaced or rewritten file gets another identity.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modified = 0; // nanoseconds since the epoch

    bool operator==(const FileIdentity &) const = default;

    // Symbolic links resolved; none when the item cannot be read.
    static std::optional<FileIdentity> of(const QString &path);
};

// The Codex desktop application installed on this machine.
class CodexDesktopInstallation {
public:
    using Connection = CodexDesktopConnection;

    // Why a restart stopped; the message is shown to the user as it is.
    class RestartFailure : public AppError {
    public:
        enum class Reason { unavailable, quitRejected, quitTimedOut, couldNotReopen, connectionNotConfirmed };

        explicit RestartFailure(Reason reason) : AppError(description(reason)), m_reason(reason) {}
        Reason reason() const { return m_reason; }
        static QString description(Reason reason);

    private:
        Reason m_reason;
    };

    static inline const QString identifier = QStringLiteral("com.openai.codex");

    static std::optional<CodexDesktopInstallation>
    locate(CodexDesktopServices services = CodexDesktopServices::system());

    const Bundle &bundle() const { return m_bundle; }
    const CodexDesktopServices &services() const { return m_services; }

    // The one supported build, with the publisher's code.
    bool isQualified() const;
    // The Codex command-line tool inside the application.
    std::optional<QString> cli() const;
    // Judged anew from the running processes on every call.
    Connection connection(const QString &to, const std::optional<QString> &verifiedConnectPath) const;

    // Quits an instance that was started without the endpoint, opens the application again in
    // the background and waits until it is connected. Throws RestartFailure, Cancelled, or the
    // error of the environment query. `checking` is called once, when the wait for the
    // connection begins; `stillCurrent` false stops the restart. The task keeps its own copy of
    // the installation; the services it points to must outlive it.
    QCoro::Task<void> restart(QString to, std::optional<QString> verifiedConnectPath, bool mayReopen,
                              std::stop_token token, std::function<void()> checking = {},
                              std::function<bool()> stillCurrent = {}) const;

    std::vector<RunningApplication> runningApplications() const;
    bool matches(const RunningApplication &application) const;
    std::optional<QString> socket(const QString &endpoint,
                                  const std::optional<QString> &verifiedConnectPath) const;
    Connection connection(const RunningApplication &application, const QString &endpoint,
                          const QString &socket) const;
    QCoro::Task<std::optional<QString>> launchEndpoint(std::stop_token token) const;
    // The bundle directory and its main executable, as they are on disk now.
    std::optional<std::array<FileIdentity, 2>> installationIdentity() const;
    QString codexHome() const;

    // `systemctl --user show-environment` for the endpoint variable, polled every 25 ms for at
    // most 3 s and terminated on every way out; its answer capped at 1,024 bytes.
    static QCoro::Task<std::optional<QString>> queryLaunchEndpoint(Clock &clock, std::stop_token token);

private:
    CodexDesktopInstallation(Bundle bundle, CodexDesktopServices services)
        : m_bundle(std::move(bundle)), m_services(std::move(services))
    {
    }

    Bundle m_bundle;
    CodexDesktopServices m_services;
};

} // namespace veltrano
