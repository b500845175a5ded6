/*
 * Defines the veltrano.account logging category for the account code.
 */
#include "AccountLogging.h"

namespace veltrano {
VELTRANO_LOGGING_CATEGORY(accountLog, "veltrano.account")
} // namespace veltrano
