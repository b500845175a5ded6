#pragma once

#include "app/window/types/MacProject.h"
#include "app/window/types/ProjectCommand.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <stop_token>

namespace veltrano {

// What the projects page reads of the host controller and the operations it calls. The application
// adapts the real controller; tests use a fake.
class ProjectsPageSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // One project request, run as a child process off the main thread; the complete list after it,
    // or the failure thrown. A stop of `token` ends the child and throws Cancelled.
    virtual QCoro::Task<QList<MacProject>> projects(ProjectCommand command, std::stop_token token) = 0;

    virtual bool includeCodexHistory() const = 0;
    virtual bool isStopping() const = 0;
    // Saves the switch; the failure's text when it could not be saved.
    virtual std::optional<QString> setCodexHistory(bool include) = 0;

Q_SIGNALS:
    // `includeCodexHistory` or `isStopping` may have changed.
    void changed();
};

} // namespace veltrano
