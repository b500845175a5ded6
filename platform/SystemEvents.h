#pragma once

#include <QDBusConnection>
#include <QObject>

namespace veltrano {

// System notifications the application reacts to. Main thread only.
class SystemEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // The system woke from sleep.
    void woke();
};

// logind's Manager.PrepareForSleep(false), on the system bus unless another bus is given (tests
// own the name on a session bus). Without a bus nothing is ever reported.
class LogindSystemEvents final : public SystemEvents {
    Q_OBJECT

public:
    explicit LogindSystemEvents(QDBusConnection bus = QDBusConnection::systemBus(),
                                QObject *parent = nullptr);
    bool isConnected() const { return m_connected; }

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    bool m_connected = false;
};

} // namespace veltrano
