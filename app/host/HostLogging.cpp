/*
 * Defines hostLog, the veltrano.host logging category that host tasks such as the optional agent
 * check log under.
 */
#include "HostLogging.h"

namespace veltrano {
VELTRANO_LOGGING_CATEGORY(hostLog, "veltrano.host")
} // namespace veltrano
