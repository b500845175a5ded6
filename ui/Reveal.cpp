/*
 * Asks the platform's file manager to show the path selected, and, when it reports failure, opens
 * the path's folder through the desktop's URL handler instead.
 */
#include "ui/Reveal.h"

#include "platform/FileManager.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace veltrano::ui {

void revealInFileManager(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    showInFileManager({QUrl::fromLocalFile(path)}, QCoreApplication::instance(), [folder](bool shown) {
        if (!shown)
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
}

} // namespace veltrano::ui
