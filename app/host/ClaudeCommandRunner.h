#pragma once

#include "platform/ChildProcess.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <stop_token>

namespace veltrano {

// The three Claude Code commands of the host script.
enum class ClaudeCommand { status, setup, upgrade };

// The one-object reply of a Claude Code command.
struct ClaudeReadiness {
    QString status;
    QString account;
    std::optional<QString> projectPlugin;

    bool operator==(const ClaudeReadiness &) const = default;
    bool isReadyAndSignedIn() const
    {
        return status == QLatin1String("ready") && account == QLatin1String("signedIn");
    }

    // The whole output must be one object (whitespace around it allowed) with text "status" and
    // "account"; "projectPlugin" text, null or absent. None otherwise.
    static std::optional<ClaudeReadiness> decode(const QByteArray &output);
};

// Runs the host script's Claude Code commands as short-lived children of their own (never the
// running host service) and keeps the running upgrade's child, so that quitting can end it.
// Main thread only.
class ClaudeCommandRunner {
public:
    // What every command needs besides the command itself.
    struct Host {
        QString node;
        QString script;
        QString configuration;
        QProcessEnvironment environment;
    };

    static QString switchOf(ClaudeCommand command);
    static QString verbOf(ClaudeCommand command);
    static Duration deadlineOf(ClaudeCommand command, bool withProject);

    // `clock` must outlive the runner.
    explicit ClaudeCommandRunner(Clock &clock) : m_clock(clock) {}
    ClaudeCommandRunner(const ClaudeCommandRunner &) = delete;
    ClaudeCommandRunner &operator=(const ClaudeCommandRunner &) = delete;

    // Runs one command to its reply. Throws AppError with the texts of a launch failure, a
    // time-out, a non-zero termination status or an unreadable reply, or Cancelled (nothing is
    // started when `token` has already stopped). The child is ended on every way out: SIGTERM to
    // its group, SIGKILL after a short grace should it ignore that.
    QCoro::Task<ClaudeReadiness> run(ClaudeCommand command, std::optional<QString> project, Host host,
                                     std::stop_token token);

    // The upgrade's child while one runs (claudeUpgradeProcess).
    bool hasUpgradeProcess() const { return m_upgradeProcess != nullptr; }
    // Ends a running upgrade's child (SIGTERM to its group, SIGKILL after the grace); its run
    // then ends as cancelled.
    void terminateUpgrade();

private:
    Clock &m_clock;
    ChildProcess *m_upgradeProcess = nullptr;
};

} // namespace veltrano
