#pragma once

#include <QString>
#include <QUrl>

namespace veltrano {

// What the controllers ask of the desktop: opening files and URLs with the user's default
// applications and revealing files. The application supplies the implementation over QtGui, so
// that the controllers never link it; tests record the calls.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    virtual void openFile(const QString &path) = 0;
    virtual void openUrl(const QUrl &url) = 0;
    virtual void revealFile(const QString &path) = 0;
    // Replaces the clipboard's contents with `text` as plain text.
    virtual void copyText(const QString &text) = 0;
};

} // namespace veltrano
