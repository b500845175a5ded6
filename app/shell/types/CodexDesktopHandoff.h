#pragma once

#include <QString>

namespace veltrano {

// The Codex desktop hand-off state that the host controller publishes.
class CodexDesktopHandoff {
public:
    enum class Kind {
        failed,
        unavailable,
        checking,
        prepared,
        needsRestart,
        ready,
        restarting,
        checkingAfterRestart
    };

    CodexDesktopHandoff() = default;
    CodexDesktopHandoff(Kind kind) : m_kind(kind) {} // NOLINT: a case reads like the enumeration's own

    static CodexDesktopHandoff failed(QString message)
    {
        CodexDesktopHandoff value(Kind::failed);
        value.m_message = std::move(message);
        return value;
    }

    Kind kind() const { return m_kind; }
    // The failure's text; empty for every other case.
    const QString &message() const { return m_message; }

    bool operator==(const CodexDesktopHandoff &other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::failed || m_message == other.m_message);
    }

private:
    Kind m_kind = Kind::unavailable;
    QString m_message;
};

} // namespace veltrano
