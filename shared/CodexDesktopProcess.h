#pragma once

#include "platform/ProcessInspection.h"

#include <QString>

#include <optional>
#include <vector>

namespace veltrano {

enum class CodexDesktopConnection;

// Bounded, same-user-only reading of another process, for judging a running Codex desktop
// application from outside. Refuses processes of other users and refuses to work as root.
namespace CodexDesktopProcess {

inline constexpr int kMaximumDescriptors = 2047;
inline constexpr qsizetype kMaximumStartupBytes = 8388607;
inline constexpr int kMaximumArguments = 127;
inline constexpr int kMaximumProcesses = 32;

std::optional<ProcessRecord> ownedProcess(pid_t pid,
                                          const ProcessInspection &processes = ProcessInspection::system());

// What the process's start-up arguments and environment say about its connection:
// requiresRestart, launchConfigured or unknown.
CodexDesktopConnection startupConnection(pid_t pid, const QString &endpoint, const QString &codexHome,
                                         const ProcessInspection &processes = ProcessInspection::system());
// The same judgement on a start-up record already read.
CodexDesktopConnection startupConnection(const ProcessStartup &startup, const QString &executable,
                                         const QString &endpoint, const QString &codexHome);

// `root` and those of its descendants that run an executable from inside the bundle's Contents,
// reached only through collected processes; at most 32, root first.
std::vector<pid_t> bundledProcesses(pid_t root, const QString &ownerBundlePath,
                                    const ProcessInspection &processes = ProcessInspection::system());

// The process holds a Unix-domain socket connected to `path`.
bool hasSocketConnection(pid_t pid, const QString &path,
                         const ProcessInspection &processes = ProcessInspection::system());

// The address the instance's socket names: `alias` itself, or the verified path when both
// resolve to the same file.
std::optional<QString> peerSocketPath(const QString &alias,
                                      const std::optional<QString> &verifiedConnectPath);

} // namespace CodexDesktopProcess
} // namespace veltrano
