/*
 * Answers process queries from the test's map of described processes. Add gives each process a pid
 * from a rising counter starting at 500. Every query answers none for a pid the map lacks.
 */
#include "FakeProcessInspection.h"

namespace veltrano::test {

pid_t FakeProcessInspection::add(FakeProcess process)
{
    // A start time left at its default of 100 is replaced by a rising counter from 1000, so
    // processes added in turn get distinct, increasing start times; an explicit value is kept.
    if (process.startTime == 100)
        process.startTime = m_nextStart++;
    // Pids are never reused, even after remove.
    const pid_t pid = m_nextPid++;
    processes.emplace(pid, std::move(process));
    return pid;
}

FakeProcess *FakeProcessInspection::find(pid_t pid)
{
    const auto found = processes.find(pid);
    return found == processes.end() ? nullptr : &found->second;
}

const FakeProcess *FakeProcessInspection::existing(pid_t pid) const
{
    const auto found = processes.find(pid);
    return found == processes.end() ? nullptr : &found->second;
}

std::vector<std::pair<pid_t, pid_t>> FakeProcessInspection::processTree() const
{
    std::vector<std::pair<pid_t, pid_t>> tree;
    // Pairs of pid and parent, in ascending pid order because the map is sorted.
    for (const auto &[pid, process] : processes)
        tree.emplace_back(pid, process.parent);
    return tree;
}

std::optional<ProcessRecord> FakeProcessInspection::record(pid_t pid) const
{
    const FakeProcess *process = existing(pid);
    if (!process)
        return std::nullopt;
    // The real uid falls back to the effective one; for example, uid 1000 with no realUid gives
    // 1000 for both.
    return ProcessRecord{pid, process->parent, process->uid, process->realUid.value_or(process->uid)};
}

std::optional<QString> FakeProcessInspection::executablePath(pid_t pid) const
{
    const FakeProcess *process = existing(pid);
    return process ? std::optional<QString>(process->executable) : std::nullopt;
}

// The size limit is ignored; the whole described startup is answered.
std::optional<ProcessStartup> FakeProcessInspection::startup(pid_t pid, qsizetype) const
{
    const FakeProcess *process = existing(pid);
    return process ? std::optional<ProcessStartup>(process->startup) : std::nullopt;
}

std::optional<qint64> FakeProcessInspection::startTime(pid_t pid) const
{
    const FakeProcess *process = existing(pid);
    return process ? std::optional<qint64>(process->startTime) : std::nullopt;
}

std::optional<QList<QByteArray>> FakeProcessInspection::unixSocketPeers(pid_t pid, int maxDescriptors) const
{
    const FakeProcess *process = existing(pid);
    // A process holding more descriptors than allowed answers none; for example, the default 8
    // against a limit of 4.
    if (!process || process->descriptors > maxDescriptors)
        return std::nullopt;
    return process->socketPeers;
}

} // namespace veltrano::test
