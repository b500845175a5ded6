/*
 * Exposes MacUpdateController to the update panel. It forwards the controller's changed signal and
 * packs state(), available(), error() and version() into one Snapshot.
 */
#include "app/shell/live/LiveUpdatePanelSource.h"

namespace veltrano {

LiveUpdatePanelSource::LiveUpdatePanelSource(MacUpdateController &updater, QObject *parent)
    : UpdatePanelSource(parent), m_updater(updater)
{
    connect(&updater, &MacUpdateController::changed, this, &UpdatePanelSource::changed);
}

UpdatePanelSource::Snapshot LiveUpdatePanelSource::snapshot() const
{
    return {m_updater.state(), m_updater.available(), m_updater.error(), m_updater.version()};
}

} // namespace veltrano
