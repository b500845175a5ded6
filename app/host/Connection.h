#pragma once

#include <QString>

namespace veltrano {

// The host service connection as every view shows it.
enum class Connection { stopped, starting, online, offline, error, stopping };

QString title(Connection connection);

} // namespace veltrano
