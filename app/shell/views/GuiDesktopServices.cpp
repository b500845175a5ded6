/*
 * Implements DesktopServices with QtGui: paths become file URLs for the user's default
 * application, and reveal goes to the file-manager helper.
 */
#include "GuiDesktopServices.h"

#include "ui/Reveal.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace veltrano {

void GuiDesktopServices::openFile(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void GuiDesktopServices::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void GuiDesktopServices::revealFile(const QString &path)
{
    ui::revealInFileManager(path);
}

void GuiDesktopServices::copyText(const QString &text)
{
    // With a null clipboard the text is dropped.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace veltrano
