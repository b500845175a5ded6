#pragma once

#include <QString>

namespace veltrano {

// The per-user directory for the application's lock and socket: $XDG_RUNTIME_DIR, else
// <temporary root>/veltrano-<uid>, created with mode 0700 and refused (SystemError) unless it is a
// real directory owned by the user with exactly that mode, since another user could otherwise
// plant a socket there.
QString runtimeDirectory();
QString runtimeDirectory(const QString &xdgRuntimeDir, const QString &temporaryRoot);

} // namespace veltrano
