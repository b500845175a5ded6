#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace veltrano {

// Why an atomic write failed; the caller chooses the words.
class AtomicWriteError : public std::runtime_error {
public:
    enum class Stage { create, write, rename };
    AtomicWriteError(Stage stage, int errorNumber)
        : std::runtime_error("atomic write failed"), stage(stage), errorNumber(errorNumber)
    {
    }
    Stage stage;
    int errorNumber;
};

// Writes `bytes` to a temporary file "." + UUID + ".tmp" beside `target`, created with exactly
// `permissions`, flushed to disk, then renamed over `target`. Readers see the old or the new
// file, never a part of one; the temporary file never outlives the call, unless the process dies
// during it. The writer holds an flock on the temporary file until the rename.
void writeFileAtomically(const QByteArray &bytes, const QString &target, mode_t permissions);

// Whether `name` has the shape of writeFileAtomically's temporary files, or of the host service's,
// whose UUID is in lower case.
bool isTemporaryFileName(QByteArrayView name);

// Removes from `directory` the temporary files of writers that died: that shape, a regular file of
// this user, unchanged for `minimumAge` and locked by nobody (the host service locks nothing: the
// age keeps its writes at work). Best effort; returns how many went.
int removeStaleTemporaryFiles(const QString &directory,
                              std::chrono::seconds minimumAge = std::chrono::seconds(5));

// Removes from the directory open as `directoryFd` the files whose names `matches` that nobody
// holds: a regular file of this user, unchanged for `minimumAge` and without a lock on it (their
// writers hold an flock while at work). Best effort; returns how many went.
int removeUnheldFiles(int directoryFd, const std::function<bool(QByteArrayView)> &matches,
                      std::chrono::seconds minimumAge = std::chrono::seconds(0));

} // namespace veltrano
