/*
 * Turns logind's PrepareForSleep into woke(): the constructor subscribes by name through the
 * string-based SLOT macro and records whether that worked, and only the false argument emits.
 */
#include "SystemEvents.h"

#include "Logging.h"

namespace veltrano {

LogindSystemEvents::LogindSystemEvents(QDBusConnection bus, QObject *parent) : SystemEvents(parent)
{
    m_connected =
        bus.isConnected() &&
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
    if (!m_connected)
        qCInfo(platformLog) << "no logind: system wake is not reported";
}

void LogindSystemEvents::prepareForSleep(bool start)
{
    // true announces the sleep, false the wake.
    if (!start)
        Q_EMIT woke();
}

} // namespace veltrano
