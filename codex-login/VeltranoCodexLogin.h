#pragma once

#include "CommandRunner.h"

#include "platform/Bundle.h"
#include "shared/AppData.h"
#include "shared/CodexLoginState.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

// One pass of the Codex login agent: under the lock in the data directory, prepare the local
// Codex runtime, publish its endpoint in the user session's environment when it is free, withdraw
// a value this session set once that no longer holds, and record the outcome.
class VeltranoCodexLogin {
public:
    using State = CodexLoginState::State;

    // `bundle` is the application bundle the agent lives in; `home` the user's home directory.
    VeltranoCodexLogin(AppData data, QString session, Bundle bundle, QString home);

    // Throws on every failure; the status file then says "unavailable".
    void reconcile() const;
    void record(State state) const;
    State prepare() const;
    void restoreEnvironment() const;

    // The runtime script's report.
    struct PreparedRuntime {
        QString socketPath;
        QString codexHome;
        bool running = false;

        // Throws SystemError (decoding) unless `bytes` is such a report.
        static PreparedRuntime decode(const QByteArray &bytes);
    };

    // The first candidate that exists, is no directory and is executable by the user.
    static std::optional<QString> executable(const QStringList &candidates);
    // The agent's PATH entries, then the usual tool folders.
    static QStringList searchDirectories(const std::optional<QString> &path, const QString &home);

private:
    AppData m_data;
    QString m_session;
    Bundle m_bundle;
    QString m_home;
    CommandRunner m_runner;
};

} // namespace veltrano
