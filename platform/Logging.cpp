/*
 * Defines the platform layer's logging category, veltrano.platform.
 */
#include "Logging.h"

namespace veltrano {
VELTRANO_LOGGING_CATEGORY(platformLog, "veltrano.platform")
} // namespace veltrano
