#pragma once

#include "app/updates/views/UpdatePanelSource.h"

namespace veltrano {

// The application's update controller behind the update panel; the controller must outlive it.
class LiveUpdatePanelSource final : public UpdatePanelSource {
    Q_OBJECT
public:
    explicit LiveUpdatePanelSource(MacUpdateController &updater, QObject *parent = nullptr);

    Snapshot snapshot() const override;
    void check(bool manual) override { m_updater.check(manual); }
    void download(const MacRelease &release) override { m_updater.download(release); }

private:
    MacUpdateController &m_updater;
};

} // namespace veltrano
