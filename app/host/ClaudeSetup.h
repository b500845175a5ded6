#pragma once

#include <QString>

#include <utility>

namespace veltrano {

// Claude Code plug-in setup progress, as the host controller publishes it.
class ClaudeSetup {
public:
    enum class Kind { failed, idle, updating, installing, signingIn };

    ClaudeSetup(Kind kind = Kind::idle) : m_kind(kind) {} // NOLINT: reads like the case itself
    static ClaudeSetup failed(QString message)
    {
        ClaudeSetup value(Kind::failed);
        value.m_message = std::move(message);
        return value;
    }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    bool isBusy() const
    {
        return m_kind == Kind::updating || m_kind == Kind::installing || m_kind == Kind::signingIn;
    }
    bool operator==(const ClaudeSetup &) const = default;

private:
    Kind m_kind;
    QString m_message;
};

} // namespace veltrano
