/*
 * Defines the logging category that the account pages write warnings to.
 */
#include "AccountPagesLogging.h"

namespace veltrano {
VELTRANO_LOGGING_CATEGORY(accountPagesLog, "veltrano.account-pages")
} // namespace veltrano
