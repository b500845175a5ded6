#pragma once

#include <QString>

#include <utility>

namespace veltrano {

// Progress of an agent sign-in opened in a terminal, as the host controller publishes it.
class CodexTerminalLogin {
public:
    enum class Kind { failed, idle, opening, opened };

    CodexTerminalLogin(Kind kind = Kind::idle) : m_kind(kind) {} // NOLINT: reads like the case itself
    static CodexTerminalLogin failed(QString message)
    {
        CodexTerminalLogin value(Kind::failed);
        value.m_message = std::move(message);
        return value;
    }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    bool operator==(const CodexTerminalLogin &) const = default;

private:
    Kind m_kind;
    QString m_message;
};

} // namespace veltrano
