#pragma once

#include <QLoggingCategory>

// One logging category per layer. All of them are silent by default (the application keeps no log
// of its own); a maintainer turns them on with QT_LOGGING_RULES="veltrano.*=true". Never log a
// secret, a token, a configuration's contents or a server's message body.
#define VELTRANO_LOGGING_CATEGORY(name, text) Q_LOGGING_CATEGORY(name, text, QtFatalMsg)

namespace veltrano {
Q_DECLARE_LOGGING_CATEGORY(platformLog)
} // namespace veltrano
