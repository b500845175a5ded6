#pragma once

#include "app/updates/views/UpdatePanelSource.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace veltrano {

// How the main window shows the panel: prompted about a new release, asked by the user, or over
// the whole window while the installed build is below the release's minimum.
enum class UpdatePresentation { ordinary, manual, required };

// Everything the panel shows, derived from its presentation and the controller's state alone.
struct UpdatePanelState {
    // The block that follows the version lines.
    enum class Content { check, checking, current, download, downloading, downloaded, failed };

    QString title;
    std::optional<QString> backTitle; // none: no back button
    bool showsRequiredNotice = false;
    QString versionLine;
    std::optional<QString> releaseLine;

    Content content = Content::check;
    QString checkTitle;
    bool checkIsManual = false;
    QString downloadTitle;
    std::optional<MacRelease> downloadRelease; // the release the download button asks for
    double progress = 0;                       // 0…1
    QString progressLabel;
    QUrl package;    // downloaded
    QString failure; // failed
    // A failed check or download while a release is known: shown under the content with its own
    // check button.
    std::optional<QString> error;

    bool operator==(const UpdatePanelState &) const = default;

    static UpdatePanelState of(UpdatePresentation presentation, const UpdatePanelSource::Snapshot &snapshot);
};

// A byte count in decimal units, as a file size is written ("52.4 MB", "980 KB", "1.25 GB").
QString fileByteCount(qint64 bytes);
// "正在下载 N%" with N the truncated whole percent of `fraction`.
QString downloadProgressLabel(double fraction);

} // namespace veltrano
