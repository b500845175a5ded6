/*
 * Feeds the devices page from HostController. It forwards the controller's changed signal and
 * folds the host's connection, pause, stop, service, account and status readings into one
 * Snapshot, while the log and pause actions go straight to the controller.
 */
#include "app/shell/live/LiveDevicesHostSource.h"

#include "app/host/HostController.h"

namespace veltrano {

LiveDevicesHostSource::LiveDevicesHostSource(HostController &host, QObject *parent)
    : DevicesHostSource(parent), m_host(host)
{
    connect(&host, &HostController::changed, this, &DevicesHostSource::changed);
}

DevicesHostSource::Snapshot LiveDevicesHostSource::snapshot() const
{
    Snapshot snapshot;
    // Only Connection::online counts as online; every other connection state reads as offline.
    snapshot.online = m_host.connection() == Connection::online;
    snapshot.isPaused = m_host.isPaused();
    snapshot.isStopping = m_host.isStopping();
    snapshot.hasService = m_host.hasService();
    snapshot.isAccountConnected = m_host.isAccountConnected();
    // statusMessage keeps its default when the host has no status, so an empty status is never
    // dereferenced.
    if (m_host.status())
        snapshot.statusMessage = m_host.status()->message;
    snapshot.problem = m_host.problem();
    snapshot.hostId = m_host.configuration().hostId;
    return snapshot;
}

bool LiveDevicesHostSource::hasLog() const
{
    return m_host.hasLog();
}

void LiveDevicesHostSource::pauseConnection()
{
    m_host.pauseConnection();
}

void LiveDevicesHostSource::resumeConnection()
{
    m_host.resumeConnection();
}

void LiveDevicesHostSource::openLog()
{
    m_host.openLog();
}

} // namespace veltrano
