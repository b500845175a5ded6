#pragma once

#include <QList>
#include <QUrl>

#include <functional>

class QObject;

namespace veltrano {

// Shows files selected in the desktop's file manager through its org.freedesktop.FileManager1
// D-Bus service (the bus starts one on demand). Never waits: `done` runs later on the event loop
// with whether a file manager took the request (false without a session bus or such a service,
// so the caller can open the folder instead), and not at all once `context` is gone.
void showInFileManager(const QList<QUrl> &files, QObject *context, std::function<void(bool shown)> done);

} // namespace veltrano
