#pragma once

#include <QString>

namespace veltrano::ui {

// Shows `path` selected in the desktop's file manager, or opens its folder when no file manager
// takes the request. Never waits.
void revealInFileManager(const QString &path);

} // namespace veltrano::ui
