#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace veltrano {

// What the devices page reads of the host controller and the operations it calls; the page
// renders again on every changed().
class DevicesHostSource : public QObject {
    Q_OBJECT
public:
    struct Snapshot {
        bool online = false; // the connection is online
        bool isPaused = false;
        bool isStopping = false;
        bool hasService = false;
        bool isAccountConnected = false;
        std::optional<QString> statusMessage; // the last status file's message
        std::optional<QString> problem;
        std::optional<QString> hostId; // this Mac's host device id

        bool operator==(const Snapshot &) const = default;
    };

    using QObject::QObject;

    virtual Snapshot snapshot() const = 0;
    // Read when the menu opens, not on every render: it looks at the disk.
    virtual bool hasLog() const = 0;

    virtual void pauseConnection() = 0;
    virtual void resumeConnection() = 0;
    virtual void openLog() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace veltrano
