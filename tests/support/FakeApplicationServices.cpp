/*
 * Fakes opening and quitting applications over a shared FakeProcessInspection. An open asks the
 * onOpen callback for a process description, adds that process to the shared table and answers the
 * resulting application. The throwing variant is built on the plain open. A terminate counts the
 * request and then, depending on quit, refuses, keeps the process, or removes it before calling
 * onTerminate.
 */
#include "FakeApplicationServices.h"

#include "platform/Bundle.h"
#include "platform/Errors.h"

namespace veltrano::test {

QCoro::Task<std::optional<RunningApplication>> FakeWorkspace::openApplication(QString bundlePath,
                                                                              std::stop_token)
{
    ++opens;
    // With no onOpen set, the open fails just as when the callback answers none, and it is still
    // counted.
    const auto process = onOpen ? onOpen() : std::nullopt;
    if (!process)
        co_return std::nullopt;
    const pid_t pid = m_processes.add(*process);
    // The start time is read back from the table, which gives a fresh one when the description
    // keeps its default.
    co_return RunningApplication{pid, Bundle(bundlePath).identifier(), bundlePath, process->executable,
                                 m_processes.startTime(pid)};
}

QCoro::Task<RunningApplication> FakeWorkspace::openApplicationWith(QString bundlePath, QMap<QString, QString>,
                                                                   std::stop_token token)
{
    // The variables map is not used by this fake.
    const auto opened = co_await openApplication(std::move(bundlePath), std::move(token));
    if (!opened)
        throw SystemError(QStringLiteral("workspace"), 1, QStringLiteral("无法打开该应用。"));
    co_return *opened;
}

bool FakeWorkspace::terminate(const RunningApplication &application)
{
    ++terminateRequests;
    if (quit == Quit::refuses)
        return false;
    // With Quit::ignores the request still reports delivery (true) but the process stays listed.
    if (quit == Quit::exits)
        m_processes.remove(application.pid);
    if (onTerminate)
        onTerminate(application);
    return true;
}

} // namespace veltrano::test
