#pragma once

#include "platform/Clock.h"
#include "shared/DeepSeekProfile.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>
#include <set>
#include <stop_token>

namespace veltrano {

class AppData;
class ProcessInspection;

// The DeepSeek connection plug-in ("the bridge") in DeepSeek Harness profiles: staging its archive
// in the data directory, judging a profile's copy from its files, and installing or removing it
// through `dsh`. Holds no state. Reading a profile never throws; every problem reads as absent,
// false or outdated.
class DeepSeekPluginInstallation {
public:
    static inline const QString packageName = QStringLiteral("veltrano-deepseek-bridge");
    static inline const QString stagingFolder = QStringLiteral("DeepSeek Plugins");
    // A hung dsh must not hold the DeepSeek preparation forever.
    static constexpr Duration kCommandLimit = std::chrono::seconds(125);
    // Who waits for a change: a user's request runs dsh at our own priority; the automatic
    // preparation runs it behind the interactive work of the session, like a background helper.
    enum class Priority { user, background };
    static constexpr int kBackgroundNiceness = 5;

    enum class InstallationState { absent, current, outdated };

    // What is read of a profile's package.json.
    struct Manifest {
        std::optional<QString> dependency; // the bridge's entry in "dependencies"
        bool listed = false;               // the bridge is in "dsh"."profile"."bundles"

        bool operator==(const Manifest &) const = default;
        // None when the bytes are no JSON object or a read key has another type.
        static std::optional<Manifest> decode(const QByteArray &bytes);
    };

    // <home>/profiles/<id>
    static QString profileDirectory(DeepSeekProfile profile, const QString &home);
    static std::optional<Manifest> manifest(DeepSeekProfile profile, const QString &home);

    // Copies the archive to "DeepSeek Plugins/<sha-256 hex>/veltrano-deepseek-bridge.tgz" in the data
    // directory (folders 0700, file 0600, written only when its bytes differ) and returns that path.
    // Throws SystemError.
    static QString stage(const QString &archive, const AppData &data);

    static InstallationState state(DeepSeekProfile profile, const QString &home, const QString &archive);
    static bool installed(DeepSeekProfile profile, const QString &home);
    static bool hasDependency(DeepSeekProfile profile, const QString &home);
    static bool usesDesktopUI(DeepSeekProfile profile, const QString &home, bool running);

    // Removes the bridge (no archive) or brings the profile to `current` with `dsh plugin`;
    // `environment` replaces ours completely. Throws SystemError when dsh cannot start, AppError
    // when it fails, overruns kCommandLimit or leaves the profile not current, Cancelled on stop
    // (the running dsh is ended on every way out).
    static QCoro::Task<void> change(Clock &clock, QString cli, DeepSeekProfile profile,
                                    std::optional<QString> archive, QProcessEnvironment environment,
                                    Priority priority, std::stop_token token);

    // The profiles that running DeepSeek Harness processes of the user serve, plus `desktop`
    // while the desktop application runs; all six when the process list cannot be read. The scan
    // runs on a pool thread (about 0.15 s with a thousand processes); `processes` must be safe to
    // read from there and outlive the scan.
    static QCoro::Task<std::set<DeepSeekProfile>> activeProfiles(const ProcessInspection &processes);
    static QCoro::Task<std::set<DeepSeekProfile>> activeProfiles();
    // The same scan on the caller's thread.
    static std::set<DeepSeekProfile> scanActiveProfiles(const ProcessInspection &processes);
    // The profiles one process serves, from its argument list (argument 0 first).
    static std::set<DeepSeekProfile> activeCLIProfiles(const QStringList &arguments);

    // The local archive a "file:" dependency names, relative to `profileDirectory` where it is
    // relative; none for registry versions, other schemes and foreign hosts.
    static std::optional<QString> localArchive(const QString &dependency, const QString &profileDirectory);
    // The bridge's installed files are readable.
    static bool hasRuntime(const QString &profileDirectory);

    // The texts of a failed dsh run.
    static QString exitMessage(DeepSeekProfile profile, bool signalled, int status);
    static QString deadlineMessage(DeepSeekProfile profile);
    static QString notEnabledMessage(DeepSeekProfile profile);
};

} // namespace veltrano
