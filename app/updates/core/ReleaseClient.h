#pragma once

#include "PackageFile.h"
#include "ReleaseSource.h"

#include <QNetworkReply>

#include <chrono>
#include <exception>

namespace veltrano {

// Transport failures (no connection, time-out, a cut connection) are SystemErrors in this domain,
// with the QNetworkReply error code.
inline const QString kUpdateNetworkDomain = QStringLiteral("network");

struct ReleaseTimeouts {
    // Longest wait for more data of the manifest, and the whole manifest request: a server that
    // trickles its answer holds the check (and every scheduled one after it) no longer than this.
    std::chrono::milliseconds manifest{15'000};
    std::chrono::milliseconds manifestTotal{30'000};
    // Longest wait for more data of the package, and the whole package download.
    std::chrono::milliseconds packageIdle{30'000};
    std::chrono::milliseconds packageTotal{1'800'000};
};

// The update server's two requests. Each request has an HTTP session of its own (no cookies, no
// cache, no credentials, redirects refused), gone on every way out of the call, and goes out once:
// Qt never sends it again by itself.
class ReleaseClient final : public ReleaseSource {
public:
    // The manifest is refused, and its reading stopped, at the first byte past this.
    static constexpr qint64 kMaxManifestBytes = 32768;

    explicit ReleaseClient(ReleaseTimeouts timeouts = {},
                           PackageFile::Mode fileMode = PackageFile::Mode::anonymous);

    // GET <origin>/veltrano/updates/macos/latest.json: 204 gives none, 200 the validated release.
    // Throws the relay's AppError before any request, the texts of the update server's failures
    // as AppError, SystemError for transport and decoding failures (a request past its whole
    // limit as the time-out), Cancelled on stop.
    QCoro::Task<std::optional<MacRelease>> fetch(QString relay, std::stop_token stop = {}) override;

    QString downloadsFolder() override;

    // Streams the package into an anonymous file in `folder` while checking its size and
    // hashing what the file holds behind the writer, then checks and names it as save() does. Progress is
    // reported each time the whole percentage rises (the first data always reports). The first outcome
    // recorded wins; nothing is left in `folder` on failure.
    QCoro::Task<QUrl> download(MacRelease release, QString folder, Progress progress,
                               std::stop_token stop = {}) override;

    // Checks the file's length and SHA-256 (read in 1 MiB blocks off the main thread) against the
    // release, then names it "Veltrano-macos-<versionName>.zip" in its folder, with " (2)",
    // " (3)"… while the name is taken. Answers the path.
    static QCoro::Task<QString> save(PackageFile &file, MacRelease release, std::stop_token stop = {});
    // The length and digest checks of save().
    static QCoro::Task<void> verify(const PackageFile &file, MacRelease release, std::stop_token stop = {});

    // How a package transfer that recorded no failure while its data arrived ended: nothing when
    // the reply is the whole package (status 200, no error, the announced length), else its
    // failure; a reply with neither a package nor a failure of its own was interrupted.
    static std::exception_ptr transferFailure(bool timedOut, QNetworkReply::NetworkError error, int status,
                                              bool truncated);

private:
    ReleaseTimeouts m_timeouts;
    PackageFile::Mode m_fileMode;
};

} // namespace veltrano
