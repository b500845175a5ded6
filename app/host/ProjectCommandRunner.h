#pragma once

#include "app/window/types/MacProject.h"
#include "app/window/types/ProjectCommand.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <stop_token>

namespace veltrano {

// Runs one project request: `node` with the script, "--config", the configuration file and the
// request's arguments, with exactly `environment`, at a background priority; answers the
// complete project list after the request. Throws the launch's SystemError, an AppError with the
// script's message on a non-zero exit, or a decoding SystemError when the reply does not decode.
// No time limit: it ends with the child, or with `token` (the child is then ended).
QCoro::Task<QList<MacProject>> runProjectCommand(Clock &clock, ProjectCommand command, QString node,
                                                 QString script, QString configuration,
                                                 QProcessEnvironment environment, std::stop_token token);

} // namespace veltrano
