#pragma once

#include <QString>

#include <exception>

namespace veltrano {

// The text a controller publishes for a failure: an AppError's sentence, a SystemError's
// description, a fixed sentence for a cancellation or anything else.
QString describe(const std::exception &error);
QString describe(std::exception_ptr error);

bool isCancellation(std::exception_ptr error);

} // namespace veltrano
