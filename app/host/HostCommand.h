#pragma once

#include <QString>

namespace veltrano {

// A host script and the Node.js that runs it.
struct HostCommand {
    QString node;
    QString script;
    bool operator==(const HostCommand &) const = default;
};

} // namespace veltrano
