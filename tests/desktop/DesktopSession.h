#pragma once

#include "platform/ChildProcess.h"

#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace veltrano::test {

// A desktop of its own for an application run as a real process: an X server, a session bus on
// which the accessibility bus starts for that display, and an unlocked keychain, in a home and
// runtime directory of its own. Nothing is shared with the machine's or other tests' desktops, so
// the test needs no lock on them.
class DesktopSession {
public:
    // `directory` receives the home, the runtime directory and the logs.
    explicit DesktopSession(const QString &directory);
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    // Starts everything and waits until each part answers; false with `problem` set otherwise.
    bool start(QString *problem);
    // start(), then connects this process to the accessibility bus to read the applications'
    // trees (AccessibleApplication) until stop().
    bool startAndRead(QString *problem);
    // Ends every part (the buses' activated services go with the bus's process group).
    void stop();

    QString home() const;
    QString runtimeDirectory() const;
    // For the application: this desktop's display and buses, the X platform, accessibility on.
    QProcessEnvironment environment() const { return m_environment; }

private:
    // Starts a part of this desktop in its environment, its standard error kept in `logName`, with
    // `descriptor` (ours, the child's number) handed over.
    std::unique_ptr<ChildProcess> launchService(const QString &program, const QStringList &arguments,
                                                const QString &logName, QPair<int, int> descriptor,
                                                QString *problem) const;
    bool startDisplay(QString *problem);
    bool startBus(QString *problem);
    bool startAccessibilityBus(QString *problem);
    bool startKeychain(QString *problem);

    QString m_directory;
    std::unique_ptr<ChildProcess> m_display;
    std::unique_ptr<ChildProcess> m_bus;
    std::unique_ptr<ChildProcess> m_keychain;
    QString m_busAddress;
    QString m_accessibilityBus;
    QProcessEnvironment m_environment;
    bool m_reading = false;
};

} // namespace veltrano::test
