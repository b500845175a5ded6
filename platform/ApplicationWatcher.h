#pragma once

#include "ProcessInspection.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>

class QSocketNotifier;

namespace veltrano {

// Reports each running instance of an application (by bundle identifier) that quits. While
// watching, it holds a pidfd of every instance that ProcessInspection finds and looks for new
// instances at most every kScanInterval; while not watching, or where the inspection may see
// nothing (the super-user), it holds nothing and reads nothing.
// Main thread only.
class ApplicationWatcher final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kScanInterval{2000};

    // `inspection` must outlive the watcher.
    ApplicationWatcher(const ProcessInspection &inspection, QString bundleIdentifier,
                       QObject *parent = nullptr);
    ~ApplicationWatcher() override;

    const QString &bundleIdentifier() const { return m_identifier; }
    bool isWatching() const { return m_watching; }
    // Whether the timer looks for new instances (never where the inspection may see nothing).
    bool isScanning() const { return m_scan.isActive(); }
    // Starting looks for instances at once.
    void setWatching(bool watching);
    // Looks for new instances now (the timer does it every kScanInterval).
    void scan();
    int watchedCount() const { return int(m_watched.size()); }

Q_SIGNALS:
    void applicationTerminated(const veltrano::RunningApplication &application);

private:
    struct Watched;
    void ended(pid_t pid);

    const ProcessInspection &m_inspection;
    QString m_identifier;
    QTimer m_scan;
    bool m_watching = false;
    std::map<pid_t, std::unique_ptr<Watched>> m_watched;
};

} // namespace veltrano
