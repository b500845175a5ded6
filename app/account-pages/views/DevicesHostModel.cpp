/*
 * Adapts the host controller to the devices page's host model. It forwards the controller's
 * changed signal and copies the fields the page reads into a value Snapshot. Log, pause and resume
 * requests pass straight through to the controller.
 */
#include "app/account-pages/views/DevicesHostModel.h"

#include "app/host/HostController.h"

namespace veltrano {

HostControllerDevicesModel::HostControllerDevicesModel(HostController &host, QObject *parent)
    : DevicesHostModel(parent), m_host(host)
{
    // Re-emits every controller change as the model's own changed signal, so anything watching the
    // model renders again.
    connect(&host, &HostController::changed, this, &DevicesHostModel::changed);
}

DevicesHostModel::Snapshot HostControllerDevicesModel::snapshot() const
{
    Snapshot snapshot;
    snapshot.online = m_host.connection() == Connection::online;
    snapshot.isPaused = m_host.isPaused();
    snapshot.isStopping = m_host.isStopping();
    snapshot.hasService = m_host.hasService();
    snapshot.isAccountConnected = m_host.isAccountConnected();
    // status() is tested first because the message is read through it; with no status,
    // statusMessage keeps its default.
    if (m_host.status())
        snapshot.statusMessage = m_host.status()->message;
    snapshot.problem = m_host.problem();
    snapshot.hostId = m_host.configuration().hostId;
    return snapshot;
}

bool HostControllerDevicesModel::hasLog() const
{
    return m_host.hasLog();
}

void HostControllerDevicesModel::pauseConnection()
{
    m_host.pauseConnection();
}

void HostControllerDevicesModel::resumeConnection()
{
    m_host.resumeConnection();
}

void HostControllerDevicesModel::openLog()
{
    m_host.openLog();
}

} // namespace veltrano
