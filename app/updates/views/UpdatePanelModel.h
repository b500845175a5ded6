#pragma once

#include "app/updates/core/MacUpdateController.h"

#include <QObject>

#include <optional>

namespace veltrano {

// What the update panel reads of the update controller and the two operations it calls; the
// panel renders again on every changed().
class UpdatePanelModel : public QObject {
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

// The panel's model over the application's update controller, which must outlive it.
class MacUpdatePanelModel final : public UpdatePanelModel {
    Q_OBJECT
public:
    explicit MacUpdatePanelModel(MacUpdateController &updater, QObject *parent = nullptr);

    Snapshot snapshot() const override;
    void check(bool manual) override { m_updater.check(manual); }
    void download(const MacRelease &release) override { m_updater.download(release); }

private:
    MacUpdateController &m_updater;
};

} // namespace veltrano
