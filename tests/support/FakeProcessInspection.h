#pragma once

#include "platform/ProcessInspection.h"

#include <map>

namespace veltrano::test {

// One simulated process.
struct FakeProcess {
    pid_t parent = 1;
    uid_t uid = 1000;             // effective
    std::optional<uid_t> realUid; // none: the same as `uid`
    QString executable;
    ProcessStartup startup;
    qint64 startTime = 100;
    QList<QByteArray> socketPeers;
    int descriptors = 8;
};

// Processes that a test describes instead of starting. It reports every process, whoever runs
// it and whoever asks, as an unfiltered /proc would: refusing other users' processes and the
// super-user is left to the code under test.
class FakeProcessInspection final : public ProcessInspection {
public:
    uid_t caller = 1000;
    uid_t effectiveCaller = 1000;
    std::map<pid_t, FakeProcess> processes;

    pid_t add(FakeProcess process);
    void remove(pid_t pid) { processes.erase(pid); }
    FakeProcess *find(pid_t pid);

    uid_t callerUid() const override { return caller; }
    uid_t callerEffectiveUid() const override { return effectiveCaller; }
    std::vector<std::pair<pid_t, pid_t>> processTree() const override;
    std::optional<ProcessRecord> record(pid_t pid) const override;
    std::optional<QString> executablePath(pid_t pid) const override;
    std::optional<ProcessStartup> startup(pid_t pid, qsizetype limit) const override;
    std::optional<qint64> startTime(pid_t pid) const override;
    std::optional<QList<QByteArray>> unixSocketPeers(pid_t pid, int maxDescriptors) const override;

private:
    const FakeProcess *existing(pid_t pid) const;
    pid_t m_nextPid = 500;
    qint64 m_nextStart = 1000;
};

} // namespace veltrano::test
