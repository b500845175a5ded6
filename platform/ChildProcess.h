#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

// Ends a child that still runs when the guard goes, whichever way the owner leaves: a polite
// SIGTERM first, SIGKILL after a short grace.
class ChildProcessGuard {
public:
    explicit ChildProcessGuard(QProcess &process) : m_process(process) {}
    ~ChildProcessGuard();
    ChildProcessGuard(const ChildProcessGuard &) = delete;
    ChildProcessGuard &operator=(const ChildProcessGuard &) = delete;

private:
    QProcess &m_process;
};

// Runs a short helper command to its end, blocking: standard input and error on the null device.
// Answers its standard output when it exits 0 within `timeoutMs`, nothing otherwise (a child
// that overruns is killed).
std::optional<QByteArray> runShortCommand(const QString &program, const QStringList &arguments, int timeoutMs);

} // namespace veltrano
