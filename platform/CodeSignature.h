#pragma once

#include <QString>

#include <sys/types.h>

namespace veltrano {

// Whether an application bundle, or a process running it, is the publisher's unaltered code.
// Linux has no signing anchor to check against, so the verdict is ours: the bundle carries the
// expected identifier and its main executable can only have been put there by root or the user.
class CodeSignature {
public:
    virtual ~CodeSignature() = default;

    static const CodeSignature &system();

    // The bundle's identifier is `identifier`, and its main executable is owned by root or the
    // user and writable by neither group nor others.
    virtual bool staticCheck(const QString &bundlePath, const QString &identifier) const = 0;
    // The process runs the bundle's main executable (not a deleted or replaced file) and the
    // bundle passes the static check.
    virtual bool guestCheck(pid_t pid, const QString &bundlePath, const QString &identifier) const = 0;
};

} // namespace veltrano
