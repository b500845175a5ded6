#pragma once

#include "app/updates/core/MacUpdateController.h"

#include <QObject>

#include <optional>

namespace veltrano {

// What the update panel reads of the update controller and the two operations it calls; the
// panel renders again on every changed().
class UpdatePanelSource : public QObject {
    Q_OBJECT
public:
    struct Snapshot {
        MacUpdateController::State state;
        std::optional<MacRelease> available;
        std::optional<QString> error;
        QString version;

        bool operator==(const Snapshot &) const = default;
    };

    using QObject::QObject;

    virtual Snapshot snapshot() const = 0;
    virtual void check(bool manual) = 0;
    virtual void download(const MacRelease &release) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace veltrano
