#pragma once

#include <QLoggingCategory>

namespace veltrano::ui {

// "veltrano.ui": what the views report (missing symbols, failed view tasks); silent by default.
Q_DECLARE_LOGGING_CATEGORY(uiLog)

} // namespace veltrano::ui
