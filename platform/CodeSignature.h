#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace veltrano {

// Whether an application bundle, or a process running it, is the publisher's unaltered code.
// Linux has no signing anchor to check against, so the verdict is ours: the bundle carries the
// expected identifier, and nothing that describes it or runs from it can have been put there by
// anyone but root or the user.
class CodeSignature {
public:
    virtual ~CodeSignature() = default;

    static const CodeSignature &system();

    // The bundle's identifier is `identifier`; the bundle folder (symbolic links resolved),
    // Contents, Info.plist, MacOS, Resources, the main executable and `tool` (a file inside
    // Resources, every folder on the way included) are no symbolic links, are owned by root or
    // the user and are writable by neither group nor others.
    virtual bool staticCheck(const QString &bundlePath, const QString &identifier,
                             const std::optional<QString> &tool) const = 0;
    // The process runs the very file that is the bundle's main executable now (not a deleted or
    // replaced one), and the bundle passes the static check.
    virtual bool guestCheck(pid_t pid, const QString &bundlePath, const QString &identifier) const = 0;
};

} // namespace veltrano
