#pragma once

#include "platform/ChildProcess.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace veltrano::test {

// A copy of VeltranoCodexLogin in a bundle of its own, a home folder, a qualified fake Codex
// desktop application, and fake `systemctl` (its variables kept in a file), `loginctl` and
// `codex` on PATH, all in one temporary directory.
class AgentFixture {
public:
    AgentFixture();
    void keep() { m_root.setAutoRemove(false); }

    QString root() const { return m_root.path(); }
    QString home() const { return m_home; }
    QString bundle() const { return m_bundle; }
    QString data() const { return m_home + QStringLiteral("/.local/share/Veltrano"); }
    QString dataFile(const QString &name) const { return data() + QLatin1Char('/') + name; }
    QString endpoint() const;
    // "<boot id>:c2", the session the fake loginctl reports.
    QString session() const;

    void setGraphicalSession(bool present);
    void setConfiguration(const std::optional<QByteArray> &json);
    // The runtime script's steering (a JSON object), besides the hold below.
    void setScenario(const QByteArray &runtime);
    // While held, the runtime script waits before it answers; isRuntimeHolding() once it does.
    void setRuntimeHeld(bool held);
    bool isRuntimeHolding() const;
    void setHandoffAllowed(bool allowed);
    void removeDesktop();
    // The user manager's environment as `NAME=value` lines.
    void setVariables(const QByteArray &lines);
    // `lines` join the environment before the first `systemctl` answer after the agent has written
    // its owner file: another party setting the variable meanwhile.
    void setOnceOwned(const QByteArray &lines);
    // unset-environment is answered but changes nothing.
    void setIgnoresUnset(bool ignores);
    // While held, every `systemctl` call waits; isHolding() once one does.
    void setHeld(bool held);
    bool isHolding() const;
    QByteArray variables() const;
    std::optional<QString> variable(const QString &name) const;

    ChildCommand command() const;
    // Runs the agent to its end; its exit status (-1 when killed or overdue).
    int run() const;

    // What every pass leaves: a 0600 lock, no temporary files, a two-member status file.
    // Empty when all is well, else what is wrong.
    QString leftoverProblems() const;
    // The recorded state, none without a status file.
    std::optional<QString> recordedState() const;

private:
    // Short, so that the control socket path fits a socket address.
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/cl-XXXXXX")};
    QString m_home;
    QString m_bundle;
    QString m_apps;
    QString m_state;
};

} // namespace veltrano::test
