/*
 * Declares the account pages' logging category for use across their files.
 */
#pragma once

#include "platform/Logging.h"

namespace veltrano {
Q_DECLARE_LOGGING_CATEGORY(accountPagesLog)
} // namespace veltrano
