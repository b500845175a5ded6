#pragma once

#include "app/updates/types/MacRelease.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

namespace veltrano {

// Where the update controller gets releases and packages from: the update server through
// ReleaseClient, or a scripted source in tests. Every wait throws Cancelled once `stop` is set.
class ReleaseSource {
public:
    using Progress = std::function<void(double fraction)>;

    virtual ~ReleaseSource() = default;

    // The release the server announces for `relay`; none when it publishes none.
    virtual QCoro::Task<std::optional<MacRelease>> fetch(QString relay, std::stop_token stop) = 0;
    // The user's Downloads folder, created when missing. Throws SystemError.
    virtual QString downloadsFolder() = 0;
    // Downloads, verifies and saves the package into `folder`; answers the saved file's URL.
    // `progress` is called on the main thread.
    virtual QCoro::Task<QUrl> download(MacRelease release, QString folder, Progress progress,
                                       std::stop_token stop) = 0;
};

} // namespace veltrano
