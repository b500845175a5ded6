/*
 * Adapts the update controller to the panel's model: the controller's changed signal is forwarded,
 * and snapshot() reads its state, available release, error and version together.
 */
#include "app/updates/views/UpdatePanelModel.h"

namespace veltrano {

MacUpdatePanelModel::MacUpdatePanelModel(MacUpdateController &updater, QObject *parent)
    : UpdatePanelModel(parent), m_updater(updater)
{
    connect(&updater, &MacUpdateController::changed, this, &UpdatePanelModel::changed);
}

UpdatePanelModel::Snapshot MacUpdatePanelModel::snapshot() const
{
    return {m_updater.state(), m_updater.available(), m_updater.error(), m_updater.version()};
}

} // namespace veltrano
