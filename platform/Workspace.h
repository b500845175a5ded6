#pragma once

#include "ProcessInspection.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <optional>
#include <stop_token>

namespace veltrano {

// Opening and quitting applications.
class Workspace {
public:
    virtual ~Workspace() = default;

    static Workspace &system();

    // Starts the bundle's main executable in the background as a new instance (a running one is
    // never substituted). When the user manager answers, it starts the application as a transient
    // user unit through systemd-run, with the manager's environment (where LaunchEnvironment sets
    // its variables), or, without systemd-run, as a detached process given that environment;
    // without a user manager, as a detached process with our own environment. Answers the new
    // instance, or none when it could not be started; Cancelled when `token` stops first.
    virtual QCoro::Task<std::optional<RunningApplication>> openApplication(QString bundlePath,
                                                                           std::stop_token token) = 0;
    // The same with `variables` added to (or replacing in) the environment the application gets;
    // throws SystemError, with a sentence that says why, when it could not be started.
    virtual QCoro::Task<RunningApplication>
    openApplicationWith(QString bundlePath, QMap<QString, QString> variables, std::stop_token token) = 0;

    // The ordinary quit request (SIGTERM), which the application may ignore. False when it could
    // not be delivered, or the pid no longer names that instance.
    virtual bool terminate(const RunningApplication &application) = 0;
};

} // namespace veltrano
