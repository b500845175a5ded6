#pragma once

#include "FakeProcessInspection.h"
#include "platform/ApplicationRegistry.h"
#include "platform/CodeSignature.h"
#include "platform/Errors.h"
#include "platform/Workspace.h"

#include <functional>

namespace veltrano::test {

class FakeApplicationRegistry final : public ApplicationRegistry {
public:
    std::optional<QString> path;
    std::optional<QString> applicationPath(const QString &) const override { return path; }
};

class FakeCodeSignature final : public CodeSignature {
public:
    bool staticVerdict = true;
    bool guestVerdict = true;
    bool staticCheck(const QString &, const QString &, const std::optional<QString> &) const override
    {
        return staticVerdict;
    }
    bool guestCheck(pid_t, const QString &, const QString &) const override { return guestVerdict; }
};

// Quits and opens simulated instances in a FakeProcessInspection.
class FakeWorkspace final : public Workspace {
public:
    explicit FakeWorkspace(FakeProcessInspection &processes) : m_processes(processes) {}

    enum class Quit { exits, ignores, refuses };
    Quit quit = Quit::exits;
    // Called after a delivered quit request; may change the processes.
    std::function<void(const RunningApplication &)> onTerminate;
    // Describes the instance an open starts; none: the open fails.
    std::function<std::optional<FakeProcess>()> onOpen;
    int terminateRequests = 0;
    int opens = 0;

    QCoro::Task<std::optional<RunningApplication>> openApplication(QString bundlePath,
                                                                   std::stop_token token) override;
    // Throws SystemError where openApplication answers none.
    QCoro::Task<RunningApplication> openApplicationWith(QString bundlePath, QMap<QString, QString> variables,
                                                        std::stop_token token) override;
    bool terminate(const RunningApplication &application) override;

private:
    FakeProcessInspection &m_processes;
};

// Stands in for the workspace beside real processes: counts what it is asked, opens nothing and
// delivers no quit request.
class RecordingWorkspace final : public Workspace {
public:
    int terminateRequests = 0;
    int opens = 0;

    QCoro::Task<std::optional<RunningApplication>> openApplication(QString, std::stop_token) override
    {
        ++opens;
        co_return std::nullopt;
    }
    QCoro::Task<RunningApplication> openApplicationWith(QString, QMap<QString, QString>,
                                                        std::stop_token) override
    {
        ++opens;
        throw SystemError(QStringLiteral("workspace"), 1, QStringLiteral("无法打开该应用。"));
        co_return {};
    }
    bool terminate(const RunningApplication &) override
    {
        ++terminateRequests;
        return false;
    }
};

} // namespace veltrano::test
