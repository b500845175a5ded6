#pragma once

#include "app/host/DesktopServices.h"

namespace veltrano {

// The desktop services over QtGui: the user's default applications and the clipboard.
class GuiDesktopServices final : public DesktopServices {
public:
    void openFile(const QString &path) override;
    void openUrl(const QUrl &url) override;
    // Opens the folder that holds the file.
    void revealFile(const QString &path) override;
    void copyText(const QString &text) override;
};

} // namespace veltrano
