#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <stdexcept>

namespace veltrano {

// Why an atomic write failed; the caller chooses the words.
class AtomicWriteError : public std::runtime_error {
public:
    enum class Stage { Create, Write, Rename };
    AtomicWriteError(Stage stage, int errorNumber)
        : std::runtime_error("atomic write failed"), stage(stage), errorNumber(errorNumber) {}
    Stage stage;
    int errorNumber;
};

// Writes `bytes` to a temporary file "." + UUID + ".tmp" beside `target`, created with exactly
// `permissions`, flushed to disk, then renamed over `target`. Readers see the old or the new
// file, never a part of one; the temporary file never outlives the call.
void writeFileAtomically(const QByteArray &bytes, const QString &target, mode_t permissions);

} // namespace veltrano
