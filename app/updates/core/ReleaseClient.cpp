#include "ReleaseClient.h"

#include "UpdatesLog.h"

#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/SingleUseBody.h"
#include "shared/AppError.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

VELTRANO_LOGGING_CATEGORY(lcUpdates, "veltrano.updates")

namespace veltrano {

namespace {

const QString kManifestPath = QStringLiteral("/veltrano/updates/macos/latest.json");

// A session of one request; deleted later, since the request may end inside one of its signals.
struct LaterDeletion {
    void operator()(QObject *object) const { object->deleteLater(); }
};
using Session = std::unique_ptr<QNetworkAccessManager, LaterDeletion>;

Session newSession()
{
    Session session(new QNetworkAccessManager);
    session->setCache(nullptr);
    session->setCookieJar(nullptr);
    session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    session->setStrictTransportSecurityEnabled(false);
    return session;
}

QNetworkRequest plainRequest(const QUrl &url, std::chrono::milliseconds idle)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(int(idle.count()));
    return request;
}

// One reply in flight, living in the awaiting coroutine's frame: hands arriving data to the
// owner, runs an optional overall deadline, and wakes the waiter when the reply finishes or the
// owner has decided. A reply still running when the exchange goes (a stop, a refusal) is aborted.
class Exchange {
public:
    // Qt reads no more than `readAhead` bytes ahead of the owner.
    Exchange(QNetworkReply *reply, std::stop_token stop, qint64 readAhead,
             std::optional<std::chrono::milliseconds> total = {})
        : m_reply(reply), m_suspension(std::move(stop))
    {
        // Qt hands a read buffer size to its network thread only once the request has started;
        // a request with a body starts at the next turn of the event loop, ahead of this.
        QMetaObject::invokeMethod(
            reply, [reply, readAhead] { reply->setReadBufferSize(readAhead); }, Qt::QueuedConnection);
        m_connections.append(QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] {
            if (m_onData)
                m_onData();
        }));
        m_connections.append(
            QObject::connect(reply, &QNetworkReply::finished, reply, [this] { m_suspension.wake(); }));
        if (total) {
            m_timer = new QTimer(reply); // goes with the reply
            m_timer->setSingleShot(true);
            m_connections.append(QObject::connect(m_timer, &QTimer::timeout, reply, [this] {
                m_timedOut = true;
                abort();
            }));
            m_timer->start(*total);
        }
    }

    ~Exchange()
    {
        for (const auto &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
        if (m_reply) {
            if (m_timer)
                m_timer->stop();
            abort();
            m_reply->deleteLater();
        }
    }

    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    void onData(std::function<void()> handler) { m_onData = std::move(handler); }

    // Resumes once the reply finished or settle() was called; throws Cancelled on stop.
    QCoro::Task<void> settled()
    {
        if (!m_settled && !m_reply->isFinished())
            co_await m_suspension.wait();
    }
    // The owner needs nothing more from the reply.
    void settle()
    {
        m_settled = true;
        m_suspension.wake();
    }
    void abort()
    {
        // A reply that already has its error is finishing by itself; aborting it again only warns.
        if (m_reply && !m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError)
            m_reply->abort();
    }

    QNetworkReply &reply() const { return *m_reply; }
    bool timedOut() const { return m_timedOut; }

    // The HTTP status, 0 while none is known or for a reply that is not HTTP.
    int status() const
    {
        const QVariant value = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = value.isValid() ? value.toInt() : 0;
        return status >= 100 && status <= 599 ? status : 0;
    }

private:
    QPointer<QNetworkReply> m_reply;
    Suspension m_suspension;
    QTimer *m_timer = nullptr;
    QList<QMetaObject::Connection> m_connections;
    std::function<void()> m_onData;
    bool m_timedOut = false;
    bool m_settled = false;
};

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Connection and proxy failures; the codes from 201 on describe an HTTP reply. A resend that Qt
    // could not make is a connection that closed before the reply began.
    return (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ContentReSendError;
}

// A plain GET that Qt cannot send a second time by itself: nothing is retried before the next
// check or download the user or the schedule asks for.
QNetworkReply *sendOnce(QNetworkAccessManager &session, const QNetworkRequest &request)
{
    auto *body = new SingleUseBody();
    QNetworkReply *reply = session.sendCustomRequest(request, "GET", body);
    // The reply reads the body until it finishes; both go together.
    body->setParent(reply);
    return reply;
}

SystemError transportFailure(QNetworkReply::NetworkError error)
{
    QString text;
    switch (error) {
    case QNetworkReply::OperationCanceledError: // our own time-outs
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError: text = QStringLiteral("请求超时。"); break;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError: text = QStringLiteral("与更新服务器的连接意外中断。"); break;
    case QNetworkReply::SslHandshakeFailedError:
        text = QStringLiteral("无法与更新服务器建立安全连接。");
        break;
    default: text = QStringLiteral("无法连接到更新服务器。"); break;
    }
    return SystemError(kUpdateNetworkDomain, int(error), text);
}

// Fewer bytes than the reply announced: Qt may end a reply whose connection dropped early as if
// it were complete.
bool isTruncated(const QNetworkReply &reply, qint64 received)
{
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && length.toLongLong() != received;
}

// The SHA-256 of a package file, computed on the thread pool right behind its writer so that the
// check overlaps the transfer. It reads back what the file holds, as the check after the transfer
// would, but only as far as the writer has said it wrote; finish() reads on to the end of the file.
// What it has read is handed to the disk at once, so the flush before naming finds little left.
// One piece of work runs at a time, and none waits on a pool thread for data. Going away sets the
// work's cancel flag; the work ends early and closes its own descriptor.
class FollowingDigest {
public:
    explicit FollowingDigest(int fd)
    {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            throw SystemError::posix(errno, QStringLiteral("无法读取下载文件。"));
        m_work = std::make_shared<Work>(copy);
    }
    ~FollowingDigest()
    {
        m_work->cancel = true;
        m_work->waiter = nullptr;
    }
    FollowingDigest(const FollowingDigest &) = delete;
    FollowingDigest &operator=(const FollowingDigest &) = delete;

    // The file holds `length` bytes from offset 0 now.
    void grow(qint64 length)
    {
        const std::lock_guard guard(m_work->lock);
        m_work->written = length;
        // A whole block at least per piece of work, so that a trickle of small chunks does not
        // start one each.
        if (!m_work->running && !m_work->done && length - m_work->read >= PackageFile::kBlock)
            startLocked();
    }

    // Reads to the end of the file, flushes it to disk and answers the lower-case hexadecimal
    // digest. Throws SystemError for a read or flush failure, Cancelled on stop.
    QCoro::Task<QString> finish(std::stop_token stop)
    {
        Suspension suspension(stop);
        {
            const std::lock_guard guard(m_work->lock);
            if (!m_work->done) {
                m_work->finishing = true;
                if (!m_work->running)
                    startLocked();
                m_work->waiter = &suspension;
            }
        }
        if (m_work->waiter) {
            struct Detach {
                Work &work;
                ~Detach() { work.waiter = nullptr; }
            } detach{*m_work};
            co_await suspension.wait();
        }
        const std::lock_guard guard(m_work->lock);
        if (m_work->error)
            std::rethrow_exception(m_work->error);
        co_return m_work->digest;
    }

private:
    struct Work {
        explicit Work(int fd) : fd(fd) {}
        const FileDescriptor fd;
        std::atomic_bool cancel{false};
        std::mutex lock;
        // Under `lock`:
        qint64 written = 0;
        qint64 read = 0; // as far as the last piece of work got
        bool finishing = false;
        bool running = false;
        bool done = false;
        QString digest;
        std::exception_ptr error;
        // The running piece of work's own:
        Sha256 hash;
        QByteArray block;
        // Main thread only:
        Suspension *waiter = nullptr;
    };

    void startLocked()
    {
        m_work->running = true;
        QThreadPool::globalInstance()->start([work = m_work] { run(*work, work); });
    }

    // Hashes [work.read, end) of the file, or up to the end of the file when `end` is -1;
    // answers where it stopped.
    static qint64 readOn(Work &work, qint64 from, qint64 end)
    {
        if (work.block.isEmpty())
            work.block = QByteArray(PackageFile::kBlock, Qt::Uninitialized);
        qint64 offset = from;
        while (end < 0 || offset < end) {
            if (work.cancel.load(std::memory_order_relaxed))
                throw Cancelled();
            const qint64 want = end < 0 ? PackageFile::kBlock : std::min(PackageFile::kBlock, end - offset);
            const ssize_t count = ::pread(work.fd.get(), work.block.data(), size_t(want), off_t(offset));
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                throw SystemError::posix(errno, QStringLiteral("无法读取下载文件。"));
            }
            if (count == 0)
                break; // a short file: its length check refuses it
            work.hash.add(QByteArrayView(work.block.constData(), count));
            offset += count;
        }
        return offset;
    }

    static void run(Work &work, const std::shared_ptr<Work> &keep)
    {
        try {
            for (;;) {
                qint64 from = 0;
                qint64 end = 0;
                {
                    const std::lock_guard guard(work.lock);
                    from = work.read;
                    if (!work.finishing && from >= work.written) {
                        work.running = false;
                        return;
                    }
                    end = work.finishing ? -1 : work.written;
                }
                const qint64 reached = readOn(work, from, end);
                if (end >= 0) {
                    // Start writing what was read to the disk; the flush below waits for it.
                    ::sync_file_range(work.fd.get(), off_t(from), off_t(reached - from),
                                      SYNC_FILE_RANGE_WRITE);
                    const std::lock_guard guard(work.lock);
                    work.read = reached;
                    continue;
                }
                // The package must be on disk before it gets a name that survives a crash.
                if (::fdatasync(work.fd.get()) != 0)
                    throw SystemError::posix(errno, QStringLiteral("无法写入下载文件。"));
                const QString digest = QString::fromLatin1(work.hash.finish().toHex());
                const std::lock_guard guard(work.lock);
                work.digest = digest;
                work.read = reached;
                break;
            }
        } catch (...) {
            const std::lock_guard guard(work.lock);
            work.error = std::current_exception();
        }
        {
            const std::lock_guard guard(work.lock);
            work.running = false;
            work.done = true;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [keep] {
                if (keep->waiter)
                    keep->waiter->wake();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<Work> m_work;
};

void checkLength(const PackageFile &file, const MacRelease &release)
{
    if (file.length() != release.size)
        throw AppError(QStringLiteral("下载文件大小不符，请重新下载。"));
}

void checkDigest(const QString &digest, const MacRelease &release)
{
    if (digest != release.sha256.toLower())
        throw AppError(QStringLiteral("下载文件校验失败，请重新下载。"));
}

// The failure a package download recorded first; later ones never replace it.
struct Outcome {
    std::exception_ptr failure;
    bool recorded() const { return bool(failure); }
    void fail(std::exception_ptr error)
    {
        if (!failure)
            failure = std::move(error);
    }
};

} // namespace

std::exception_ptr ReleaseClient::transferFailure(bool timedOut, QNetworkReply::NetworkError error,
                                                  int status, bool truncated)
{
    if (timedOut)
        return std::make_exception_ptr(transportFailure(QNetworkReply::OperationCanceledError));
    if (isTransportError(error))
        return std::make_exception_ptr(transportFailure(error));
    if (status != 200)
        return std::make_exception_ptr(AppError(QStringLiteral("服务器未能提供安装包，请重新检查更新。")));
    if (truncated)
        return std::make_exception_ptr(transportFailure(QNetworkReply::RemoteHostClosedError));
    if (error != QNetworkReply::NoError)
        return std::make_exception_ptr(AppError(QStringLiteral("下载中断，请重新下载。")));
    return {};
}

ReleaseClient::ReleaseClient(ReleaseTimeouts timeouts, PackageFile::Mode fileMode)
    : m_timeouts(timeouts), m_fileMode(fileMode)
{
}

QCoro::Task<std::optional<MacRelease>> ReleaseClient::fetch(QString relay, std::stop_token stop)
{
    if (stop.stop_requested())
        throw Cancelled();
    const QUrl origin = MacRelease::origin(relay);
    QUrl url = origin;
    url.setPath(kManifestPath);
    QNetworkRequest request = plainRequest(url, m_timeouts.manifest);
    request.setRawHeader("Accept", "application/json");

    const Session session = newSession();
    QNetworkReply *reply = sendOnce(*session, request);
    // Qt holds no more of the body than the cap allows.
    Exchange exchange(reply, stop, kMaxManifestBytes + 1, m_timeouts.manifestTotal);
    QByteArray body;
    bool oversized = false;
    qint64 skipped = 0;
    exchange.onData([&] {
        if (oversized)
            return;
        if (exchange.status() != 200) {
            // Only a 200 has a body worth reading; a long one of another status is not waited for.
            skipped += reply->skip(reply->bytesAvailable());
            if (skipped > kMaxManifestBytes)
                exchange.settle();
            return;
        }
        body += reply->read(kMaxManifestBytes + 1 - body.size());
        if (body.size() > kMaxManifestBytes) {
            oversized = true;
            exchange.abort();
        }
    });
    qCDebug(lcUpdates) << "checking" << url.toDisplayString();
    co_await exchange.settled();
    if (stop.stop_requested())
        throw Cancelled();
    if (oversized)
        throw AppError(QStringLiteral("更新信息过大。"));
    if (exchange.timedOut())
        throw transportFailure(QNetworkReply::OperationCanceledError);
    const QNetworkReply::NetworkError error = reply->error();
    if (isTransportError(error))
        throw transportFailure(error);
    const int status = exchange.status();
    qCDebug(lcUpdates) << "manifest status" << status;
    if (status == 0)
        throw AppError(QStringLiteral("更新服务器响应无效。"));
    if (status == 204)
        co_return std::nullopt;
    if (status != 200)
        throw AppError(QStringLiteral("检查更新失败（HTTP %1）。").arg(status));
    if (reply->isReadable()) {
        body += reply->read(kMaxManifestBytes + 1 - body.size());
        if (body.size() > kMaxManifestBytes)
            throw AppError(QStringLiteral("更新信息过大。"));
    }
    if (isTruncated(*reply, body.size()))
        throw transportFailure(QNetworkReply::RemoteHostClosedError);
    co_return MacRelease::parse(body, origin);
}

QString ReleaseClient::downloadsFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/Downloads");
    if (!QDir().mkpath(folder))
        throw SystemError(QStringLiteral("file"), 0, QStringLiteral("无法创建下载文件夹。"));
    return folder;
}

QCoro::Task<QUrl> ReleaseClient::download(MacRelease release, QString folder, Progress progress,
                                          std::stop_token stop)
{
    if (stop.stop_requested())
        throw Cancelled();
    PackageFile file(folder, m_fileMode);
    QNetworkRequest request = plainRequest(release.url, m_timeouts.packageIdle);
    // No transfer encoding of Qt's choosing: the announced length is the package's.
    request.setRawHeader("Accept-Encoding", "identity");

    const Session session = newSession();
    QNetworkReply *reply = sendOnce(*session, request);
    // Qt stops reading the socket while this much waits for us, so the package never piles up
    // in memory.
    Exchange exchange(reply, stop, 4 * PackageFile::kBlock, m_timeouts.packageTotal);
    // The digest keeps up with the file while the rest is still on its way.
    FollowingDigest digest(file.descriptor());
    Outcome outcome;
    qint64 written = 0;
    qint64 stored = 0;
    qint64 percent = -1;
    QByteArray buffer(PackageFile::kBlock, Qt::Uninitialized);
    exchange.onData([&] {
        // Through one buffer of our own, a block at a time: no allocation per chunk.
        for (qint64 count; !outcome.recorded() && (count = reply->read(buffer.data(), buffer.size())) > 0;) {
            written += count;
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (release.size < written || (announced.isValid() && release.size < announced.toLongLong())) {
                outcome.fail(
                    std::make_exception_ptr(AppError(QStringLiteral("下载文件大小不符，请重新检查更新。"))));
                exchange.abort();
                return;
            }
            if (exchange.status() == 200) {
                try {
                    file.write(QByteArrayView(buffer.constData(), count));
                } catch (const SystemError &) {
                    outcome.fail(std::current_exception());
                    exchange.abort();
                    return;
                }
                stored += count;
                digest.grow(stored);
            }
        }
        if (outcome.recorded())
            return;
        const qint64 now = written * 100 / release.size;
        if (now > percent) {
            percent = now;
            if (progress)
                progress(double(now) / 100.0);
        }
    });
    qCDebug(lcUpdates) << "downloading" << release.url.toDisplayString();
    co_await exchange.settled();
    if (stop.stop_requested())
        throw Cancelled();
    if (!outcome.recorded()) {
        outcome.fail(transferFailure(exchange.timedOut(), reply->error(), exchange.status(),
                                     isTruncated(*reply, written)));
    }
    qCDebug(lcUpdates) << "package status" << exchange.status() << "bytes" << written;
    if (outcome.recorded())
        std::rethrow_exception(outcome.failure);
    // The checks of save(), on the digest taken while the package arrived.
    checkLength(file, release);
    const QString actual = co_await digest.finish(stop);
    if (stop.stop_requested())
        throw Cancelled();
    checkDigest(actual, release);
    co_return QUrl::fromLocalFile(
        file.publish(QStringLiteral("Veltrano-macos-") + release.versionName, QStringLiteral(".zip")));
}

QCoro::Task<void> ReleaseClient::verify(const PackageFile &file, MacRelease release, std::stop_token stop)
{
    checkLength(file, release);
    // Nothing is being written any more: the digest reads the whole file.
    FollowingDigest following(file.descriptor());
    const QString digest = co_await following.finish(stop);
    if (stop.stop_requested())
        throw Cancelled();
    checkDigest(digest, release);
}

QCoro::Task<QString> ReleaseClient::save(PackageFile &file, MacRelease release, std::stop_token stop)
{
    co_await verify(file, release, stop);
    if (stop.stop_requested())
        throw Cancelled();
    co_return file.publish(QStringLiteral("Veltrano-macos-") + release.versionName, QStringLiteral(".zip"));
}

} // namespace veltrano
