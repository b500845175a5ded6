#include "ApplicationWatcher.h"

#include "FileDescriptor.h"
#include "Logging.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace veltrano {

namespace {

int openPidfd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

struct ApplicationWatcher::Watched {
    Watched(RunningApplication application, int pidfd) : application(std::move(application)), pidfd(pidfd) {}
    RunningApplication application;
    FileDescriptor pidfd;
    std::unique_ptr<QSocketNotifier> notifier; // none without pidfds: each scan checks instead
};

ApplicationWatcher::ApplicationWatcher(const ProcessInspection &inspection, QString bundleIdentifier,
                                       QObject *parent)
    : QObject(parent), m_inspection(inspection), m_identifier(std::move(bundleIdentifier))
{
    m_scan.setInterval(kScanInterval);
    connect(&m_scan, &QTimer::timeout, this, &ApplicationWatcher::scan);
}

ApplicationWatcher::~ApplicationWatcher() = default;

void ApplicationWatcher::setWatching(bool watching)
{
    if (watching == m_watching)
        return;
    m_watching = watching;
    if (!watching) {
        m_scan.stop();
        m_watched.clear();
        return;
    }
    // No scan would ever find an instance: no timer wakes the process for it.
    if (!m_inspection.mayInspect())
        return;
    m_scan.start();
    scan();
}

void ApplicationWatcher::scan()
{
    // Without pidfds, an instance that ended is noticed here.
    std::vector<pid_t> gone;
    for (const auto &[pid, watched] : m_watched) {
        if (!watched->notifier && m_inspection.isTerminated(watched->application))
            gone.push_back(pid);
    }
    for (const pid_t pid : gone)
        ended(pid);

    for (const RunningApplication &application : m_inspection.runningApplications(m_identifier)) {
        const auto known = m_watched.find(application.pid);
        if (known != m_watched.end() && known->second->application.launchDate == application.launchDate)
            continue;
        if (known != m_watched.end())
            ended(application.pid); // the pid names another instance now
        const int pidfd = openPidfd(application.pid);
        const int error = errno;
        auto watched = std::make_unique<Watched>(application, pidfd);
        // The pidfd may name a process that reused the pid after the scan read it.
        if (m_inspection.isTerminated(application) || (!watched->pidfd.isValid() && error == ESRCH)) {
            Q_EMIT applicationTerminated(application);
            continue;
        }
        if (watched->pidfd.isValid()) {
            const pid_t pid = application.pid;
            watched->notifier =
                std::make_unique<QSocketNotifier>(watched->pidfd.get(), QSocketNotifier::Read);
            connect(watched->notifier.get(), &QSocketNotifier::activated, this, [this, pid] { ended(pid); });
        } else {
            qCInfo(platformLog) << "no pidfd for a watched application, errno" << error;
        }
        m_watched[application.pid] = std::move(watched);
    }
}

void ApplicationWatcher::ended(pid_t pid)
{
    const auto it = m_watched.find(pid);
    if (it == m_watched.end())
        return;
    const RunningApplication application = it->second->application;
    if (it->second->notifier) {
        it->second->notifier->setEnabled(false);
        // The notifier that called us is still on the stack.
        it->second->notifier.release()->deleteLater();
    }
    m_watched.erase(it);
    Q_EMIT applicationTerminated(application);
}

} // namespace veltrano
