#include "ui/UiLog.h"

#include "platform/Logging.h"

namespace veltrano::ui {

VELTRANO_LOGGING_CATEGORY(uiLog, "veltrano.ui")

} // namespace veltrano::ui
