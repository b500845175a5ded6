#pragma once

#include "platform/Logging.h"

// "veltrano.updates": silent unless enabled through QT_LOGGING_RULES; never logs a body.
Q_DECLARE_LOGGING_CATEGORY(lcUpdates)
