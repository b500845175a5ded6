#include "app/account/AccountServiceStandIn.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include "app/updates/core/MacUpdateController.h"
#include "app/updates/core/PackageFile.h"
#include "app/updates/core/ReleaseClient.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/UserDefaults.h"
#include "shared/AppError.h"
#include "shared/ErrorDescription.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

const qint64 kCode = 7;
const QString kName = QStringLiteral("2.0");
const QString kManifestPath = QStringLiteral("/veltrano/updates/macos/latest.json");
const QString kPackagePath = QStringLiteral("/veltrano/updates/macos/files/7/Veltrano-macos-2.0.zip");
// 3 × 1048576 + 17 = 3145745 bytes.
const qint64 kSize = 3 * 1024 * 1024 + 17; // several blocks, not a whole number of them

// How a call ended, flattened for comparison.
struct Outcome {
    QString kind; // "none", "release", "saved", "app", "system", "cancelled"
    QString text;
    QString domain;
    // Set only by fetches.
    std::optional<MacRelease> release;
    // Set only by downloads that finish.
    QUrl saved;
};

// Runs `work` with an Outcome to fill: AppError becomes "app" with its message, SystemError
// becomes "system" with its description and domain, Cancelled becomes "cancelled", and any other
// exception propagates.
template <typename Work> QCoro::Task<Outcome> capture(Work work)
{
    Outcome outcome;
    try {
        co_await work(outcome);
    } catch (const AppError &error) {
        outcome.kind = QStringLiteral("app");
        outcome.text = error.message();
    } catch (const SystemError &error) {
        outcome.kind = QStringLiteral("system");
        outcome.text = error.description();
        outcome.domain = error.domain();
    } catch (const Cancelled &) {
        outcome.kind = QStringLiteral("cancelled");
    }
    co_return outcome;
}

// Hands the task to `test::await` and returns the Outcome it produced.
Outcome finish(QCoro::Task<Outcome> task)
{
    return test::await(std::move(task));
}

Outcome fetch(ReleaseClient &client, const QString &relay)
{
    return finish(capture([&client, relay](Outcome &outcome) -> QCoro::Task<void> {
        // An empty optional, as with nothing published or a 204 reply, gives the kind "none".
        outcome.release = co_await client.fetch(relay);
        outcome.kind = outcome.release ? QStringLiteral("release") : QStringLiteral("none");
    }));
}

Outcome download(ReleaseClient &client, const MacRelease &release, const QString &folder,
                 QList<double> *reports = nullptr)
{
    // The release and folder are captured by value so the coroutine keeps its own copies while it
    // waits.
    return finish(capture([&client, release, folder, reports](Outcome &outcome) -> QCoro::Task<void> {
        outcome.saved = co_await client.download(release, folder, [reports](double fraction) {
            // With no list given, progress reports are ignored.
            if (reports)
                reports->append(fraction);
        });
        outcome.kind = QStringLiteral("saved");
    }));
}

// Every entry of a folder, hidden ones included.
QStringList entries(const QString &folder)
{
    // Hidden and system entries are included and the list is sorted by name, so any leftover
    // dot-file or partial file shows up.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Sockets this process holds open.
int openSockets()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // Linux only: each entry of `/proc/self/fd` is a link whose target begins with `socket:` for a
    // socket.
    for (const QString &entry : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(entry));
        // readlink does not terminate the text, so the buffer keeps one zeroed byte spare and the
        // returned length bounds the copy.
        const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
        if (length > 0 && QByteArray(target, int(length)).startsWith("socket:"))
            ++count;
    }
    return count;
}

// A manifest text for kCode/kName, padded with an ignored member to exactly `length` bytes.
QByteArray paddedManifest(qint64 length)
{
    // The padding member starts empty so the compact text can be measured without it.
    QJsonObject object{{QStringLiteral("versionCode"), kCode},
                       {QStringLiteral("versionName"), kName},
                       {QStringLiteral("size"), 1000},
                       {QStringLiteral("sha256"), QString(64, QLatin1Char('a'))},
                       {QStringLiteral("downloadUrl"), kPackagePath},
                       {QStringLiteral("padding"), QString()}};
    const qint64 base = QJsonDocument(object).toJson(QJsonDocument::Compact).size();
    // Each `x` adds one byte: if the base were 150 bytes and `length` 32768, the padding becomes
    // 32618 characters and the text exactly 32768 bytes.
    object.insert(QStringLiteral("padding"), QString(length - base, QLatin1Char('x')));
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Checked only in builds where Q_ASSERT is active.
    Q_ASSERT(text.size() == length);
    return text;
}

QJsonObject release(qint64 size, const QJsonObject &extra = {})
{
    // Code, name and size for `publish`, plus any extra keys (such as `delivery`, `manifest` or
    // `sha256`), which replace the defaults of the same name.
    QJsonObject body{{QStringLiteral("versionCode"), kCode},
                     {QStringLiteral("versionName"), kName},
                     {QStringLiteral("size"), size}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body.insert(it.key(), it.value());
    return body;
}

QString hexDigest(const QString &path)
{
    // Lowercase hex of the file's SHA-256, for comparison with the published digest.
    return QString::fromLatin1(sha256(test::readFile(path)).toHex());
}

} // namespace

// Lets the mode be stored in a QTest data column.
Q_DECLARE_METATYPE(PackageFile::Mode)

class ReleaseClientTest : public QObject {
    Q_OBJECT

    test::AccountServiceStandIn m_server;

    QJsonObject publish(const QJsonObject &body)
    {
        return m_server.control("POST", QStringLiteral("release"), body).object();
    }
    QStringList requestedPaths()
    {
        // Paths of every recorded request, in the order received.
        QStringList paths;
        for (const QJsonValue &request : m_server.requests())
            paths.append(request[QStringLiteral("path")].toString());
        return paths;
    }
    // The release as fetched from the stand-in.
    MacRelease fetched()
    {
        // A default client with default timeouts and mode.
        ReleaseClient client;
        const Outcome outcome = fetch(client, m_server.origin());
        if (!outcome.release)
            qFatal("the stand-in announced no release: %s", qPrintable(outcome.text));
        return *outcome.release;
    }

    // Kills a download child once it has written part of the package into `folder`.
    void killMidDownload(const QString &folder, const QStringList &extra = {})
    {
        publish(release(
            kSize, {{QStringLiteral("delivery"), QJsonObject{{QStringLiteral("stallAfter"), kSize / 2}}}}));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // `VELTRANO_DOWNLOAD_CHILD` is the built path of the download child; `hidden` in `extra`
        // switches it to the hidden-name mode.
        child.start(QStringLiteral(VELTRANO_DOWNLOAD_CHILD), QStringList{m_server.origin(), folder} + extra);
        QVERIFY(child.waitForStarted());
        bool halfway = false;
        // Reads the child's output lines until a report of at least 0.4 arrives, or 20 seconds
        // pass without output; `mid(9)` skips the `progress ` prefix.
        while (!halfway && child.waitForReadyRead(20'000)) {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("progress ") && line.mid(9).toDouble() >= 0.4)
                    halfway = true;
            }
        }
        QVERIFY(halfway);
        // QProcess::kill sends SIGKILL, so the child gets no chance to remove its file; CrashExit
        // confirms it died by the signal.
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

private Q_SLOTS:
    // The server is started once for the whole class.
    void initTestCase() { QVERIFY(m_server.start()); }
    void init() { m_server.reset(); }

    void fetchTable_data()
    {
        QTest::addColumn<QJsonObject>("published");
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("relay"); // %1: the stand-in's origin
        // 0 keeps the client's default manifest timeout.
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");

        const QJsonObject none;
        const QString origin = QStringLiteral("%1");
        // Limits the fault to the manifest path.
        auto script = [](QJsonObject reply) {
            reply.insert(QStringLiteral("path"), kManifestPath);
            return reply;
        };
        QTest::newRow("published") << release(1000) << none << origin << 0 << "release"
                                   << "";
        QTest::newRow("nothing published") << none << none << origin << 0 << "none"
                                           << "";
        // A 204 means nothing is published, even though a body follows it.
        QTest::newRow("204 with a body")
            << release(1000)
            << script({{QStringLiteral("raw"),
                        QStringLiteral(
                            "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                            "{\"x\":1}\r\n")}})
            << origin << 0 << "none"
            << "";
        // The redirect is not followed: the status appears in the error and `moved.json` is never
        // requested.
        QTest::newRow("302 never followed")
            << release(1000)
            << script({{QStringLiteral("status"), 302},
                       {QStringLiteral("redirect"), QStringLiteral("/veltrano/updates/macos/moved.json")}})
            << origin << 0 << "app"
            << "检查更新失败（HTTP 302）。";
        QTest::newRow("301 never followed")
            << release(1000)
            << script({{QStringLiteral("status"), 301},
                       {QStringLiteral("redirect"), QStringLiteral("/veltrano/updates/macos/moved.json")}})
            << origin << 0 << "app"
            << "检查更新失败（HTTP 301）。";
        QTest::newRow("503") << none << script({{QStringLiteral("status"), 503}}) << origin << 0 << "app"
                             << "检查更新失败（HTTP 503）。";
        // 32768 bytes is the largest manifest accepted; one byte more is refused as too large.
        QTest::newRow("32768 bytes") << release(1000, {{QStringLiteral("manifest"),
                                                        QString::fromUtf8(paddedManifest(32768))}})
                                     << none << origin << 0 << "release"
                                     << "";
        QTest::newRow("32769 bytes") << release(1000, {{QStringLiteral("manifest"),
                                                        QString::fromUtf8(paddedManifest(32769))}})
                                     << none << origin << 0 << "app"
                                     << "更新信息过大。";
        // A 64 MiB body is refused as too large without waiting for all of it.
        QTest::newRow("endless body")
            << none << script({{QStringLiteral("oversized"), 64 * 1024 * 1024}}) << origin << 0 << "app"
            << "更新信息过大。";
        // Bytes that are no HTTP at all read as a connection closed before the reply began.
        QTest::newRow("not HTTP at all")
            << none << script({{QStringLiteral("garbage"), true}, {QStringLiteral("times"), 10}}) << origin
            << 0 << "system"
            << "与更新服务器的连接意外中断。";
        // A status outside the HTTP range is read as an invalid response.
        QTest::newRow("not an HTTP status")
            << none
            << script(
                   {{QStringLiteral("raw"), QStringLiteral("HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n")}})
            << origin << 0 << "app"
            << "更新服务器响应无效。";
        QTest::newRow("no answer") << none << script({{QStringLiteral("never"), true}}) << origin << 300
                                   << "system"
                                   << "请求超时。";
        // A digest of two characters fails validation.
        QTest::newRow("invalid manifest") << release(1000, {{QStringLiteral("sha256"), QStringLiteral("00")}})
                                          << none << origin << 0 << "app"
                                          << "更新信息无效，请稍后重试。";
        // The text is not compared for this SystemError row.
        QTest::newRow("not JSON") << release(1000, {{QStringLiteral("manifest"), QStringLiteral("{")}})
                                  << none << origin << 0 << "system"
                                  << "";
        // Surrounding whitespace and a trailing slash are trimmed from the relay.
        QTest::newRow("relay trimmed")
            << release(1000) << none << QStringLiteral(" \n%1/ \n") << 0 << "release"
            << "";
        // A relay with a path is refused before any request goes out.
        QTest::newRow("relay with a path") << release(1000) << none << QStringLiteral("%1/api") << 0 << "app"
                                           << "中继地址须为 HTTPS 根地址，本机测试可用回环 HTTP。";
    }
    void fetchTable()
    {
        QFETCH(QJsonObject, published);
        QFETCH(QJsonObject, script);
        QFETCH(QString, relay);
        QFETCH(int, timeoutMs);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        // An empty object means no release is published or no fault is scripted.
        if (!published.isEmpty())
            publish(published);
        if (!script.isEmpty())
            m_server.script(script);
        ReleaseTimeouts timeouts;
        // Only the whole-manifest timeout is shortened here.
        if (timeoutMs > 0)
            timeouts.manifest = std::chrono::milliseconds(timeoutMs);
        ReleaseClient client(timeouts);

        const int sockets = openSockets();
        const Outcome outcome = fetch(client, relay.arg(m_server.origin()));
        QCOMPARE(outcome.kind, kind);
        if (!text.isEmpty())
            QCOMPARE(outcome.text, text);
        if (kind == QLatin1String("release")) {
            QCOMPARE(outcome.release->versionCode, kCode);
            QCOMPARE(outcome.release->url.toString(), m_server.origin() + kPackagePath);
        }
        // The request's session is gone with it: no connection stays open.
        QTRY_VERIFY(openSockets() <= sockets);

        const QJsonArray requests = m_server.requests();
        const QStringList paths = requestedPaths();
        // No row ever reaches the redirect target.
        QVERIFY(!paths.contains(QStringLiteral("/veltrano/updates/macos/moved.json")));
        if (relay.endsWith(QLatin1String("/api")))
            QVERIFY(paths.isEmpty());
        // Any request that did go out was a GET of the manifest path accepting JSON.
        for (const QJsonValue &request : requests) {
            QCOMPARE(request[QStringLiteral("path")].toString(), kManifestPath);
            QCOMPARE(request[QStringLiteral("method")].toString(), QStringLiteral("GET"));
            QCOMPARE(request[QStringLiteral("headers")][QStringLiteral("accept")].toString(),
                     QStringLiteral("application/json"));
        }
    }

    void downloadFailures_data()
    {
        QTest::addColumn<QJsonObject>("published");
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<int>("idleMs");
        // 0 keeps the client's default idle or total limit.
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<PackageFile::Mode>("mode");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");

        const QJsonObject none;
        auto delivery = [](QJsonObject value) {
            return release(kSize, {{QStringLiteral("delivery"), value}});
        };
        auto script = [](QJsonObject reply) {
            reply.insert(QStringLiteral("path"), kPackagePath);
            return reply;
        };
        // Every row runs once per mode; the hidden-name rows get a suffix on their names.
        for (const auto mode : {PackageFile::Mode::anonymous, PackageFile::Mode::hiddenName}) {
            const char *suffix = mode == PackageFile::Mode::anonymous ? "" : ", hidden name";
            auto row = [suffix](const char *name) -> QTestData & {
                return QTest::addRow("%s%s", name, suffix);
            };
            // A length announced above the manifest's size, or more body bytes than it, expects
            // one message; a body that ends short without an announced length expects another.
            row("announced length above size")
                << delivery({{QStringLiteral("length"), kSize + 1}}) << none << 0 << 0 << mode << "app"
                << "下载文件大小不符，请重新检查更新。";
            row("more bytes than size") << delivery({{QStringLiteral("length"), QStringLiteral("none")},
                                                     {QStringLiteral("bytes"), kSize + 1}})
                                        << none << 0 << 0 << mode << "app"
                                        << "下载文件大小不符，请重新检查更新。";
            row("no length and a short body") << delivery({{QStringLiteral("length"), QStringLiteral("none")},
                                                           {QStringLiteral("bytes"), kSize - 1}})
                                              << none << 0 << 0 << mode << "app"
                                              << "下载文件大小不符，请重新下载。";
            // A wrong digest is caught only after the whole body has arrived.
            row("wrong digest") << release(kSize, {{QStringLiteral("sha256"), QString(64, QLatin1Char('0'))}})
                                << none << 0 << 0 << mode << "app"
                                << "下载文件校验失败，请重新下载。";
            // The digest is taken while the pieces arrive, across boundaries that are no block's.
            row("wrong digest, odd pieces")
                << release(kSize, {{QStringLiteral("sha256"), QString(64, QLatin1Char('0'))},
                                   {QStringLiteral("delivery"), QJsonObject{{QStringLiteral("piece"), 300001},
                                                                            {QStringLiteral("pauseMs"), 0}}}})
                << none << 0 << 0 << mode << "app"
                << "下载文件校验失败，请重新下载。";
            // A connection cut at exactly 2 MiB, on a block boundary, expects a network error
            // rather than a size mismatch.
            row("connection cut after whole blocks")
                << delivery({{QStringLiteral("cutAfter"), 2 * 1024 * 1024}}) << none << 0 << 0 << mode
                << "system"
                << "";
            // A 404 and a 302 both expect the same refusal, and the redirect target is never
            // requested.
            row("404") << release(kSize)
                       << script({{QStringLiteral("status"), 404}, {QStringLiteral("error"), "gone"}}) << 0
                       << 0 << mode << "app"
                       << "服务器未能提供安装包，请重新检查更新。";
            row("302") << release(kSize)
                       << script({{QStringLiteral("status"), 302},
                                  {QStringLiteral("redirect"),
                                   QStringLiteral("/veltrano/updates/macos/moved.zip")}})
                       << 0 << 0 << mode << "app"
                       << "服务器未能提供安装包，请重新检查更新。";
            row("connection cut mid-body")
                << delivery({{QStringLiteral("cutAfter"), kSize / 2}}) << none << 0 << 0 << mode << "system"
                << "";
            // With a 300 ms idle limit the stall ends the download; the next row keeps the default
            // idle limit and relies on a 500 ms total limit instead.
            row("stalled mid-body") << delivery({{QStringLiteral("stallAfter"), kSize / 2}}) << none << 300
                                    << 0 << mode << "system"
                                    << "请求超时。";
            row("overall deadline") << delivery({{QStringLiteral("stallAfter"), kSize / 2}}) << none << 0
                                    << 500 << mode << "system"
                                    << "请求超时。";
        }
    }
    void downloadFailures()
    {
        QFETCH(QJsonObject, published);
        QFETCH(QJsonObject, script);
        QFETCH(int, idleMs);
        QFETCH(int, totalMs);
        QFETCH(PackageFile::Mode, mode);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        publish(published);
        // The fault is scripted on the package path only, so the manifest fetched next is served
        // normally.
        if (!script.isEmpty())
            m_server.script(script);
        const MacRelease announced = fetched();
        ReleaseTimeouts timeouts;
        if (idleMs > 0)
            timeouts.packageIdle = std::chrono::milliseconds(idleMs);
        if (totalMs > 0)
            timeouts.packageTotal = std::chrono::milliseconds(totalMs);
        ReleaseClient client(timeouts, mode);
        QTemporaryDir folder;
        const int sockets = openSockets();

        const Outcome outcome = download(client, announced, folder.path());
        QCOMPARE(outcome.kind, kind);
        if (!text.isEmpty())
            QCOMPARE(outcome.text, text);
        // Every network failure is reported in `kUpdateNetworkDomain`.
        if (kind == QLatin1String("system"))
            QCOMPARE(outcome.domain, kUpdateNetworkDomain);
        // No partial file, named or hidden, is left in the folder after any failure.
        QCOMPARE(entries(folder.path()), QStringList());
        QTRY_VERIFY(openSockets() <= sockets);
        QVERIFY(!requestedPaths().contains(QStringLiteral("/veltrano/updates/macos/moved.zip")));
    }

    // An endless manifest is refused once past the cap, and Qt reads no further ahead meanwhile.
    void endlessManifestIsNotReadAhead()
    {
        // A chunked body of 300 MiB, so no length is announced in advance.
        m_server.script({{QStringLiteral("path"), kManifestPath},
                         {QStringLiteral("oversized"), 300 * 1024 * 1024},
                         {QStringLiteral("chunked"), true}});
        ReleaseClient client;
        QCOMPARE(fetch(client, m_server.origin()).text, QStringLiteral("更新信息过大。"));
        QJsonObject record;
        QTRY_VERIFY(
            (record = m_server.requests().last().toObject()).value(QStringLiteral("replyClosed")).toBool());
        QVERIFY(record.value(QStringLiteral("replyBytes")).toDouble() < 32 * 1024 * 1024);
    }

    // A server that trickles the manifest, a byte a second, never meets the wait for more data, but
    // holds the check no longer than its whole limit: it fails as the time-out, with one request,
    // and the next scheduled check goes out.
    void trickledManifestEndsAtItsLimit()
    {
        publish(release(1000));
        m_server.script({{QStringLiteral("path"), kManifestPath},
                         {QStringLiteral("oversized"), ReleaseClient::kMaxManifestBytes},
                         {QStringLiteral("trickleMs"), 1000}});
        ReleaseTimeouts timeouts;
        // Shorter than the trickle needs, so only the total limit can end the request.
        timeouts.manifestTotal = 1500ms;
        ReleaseClient client(timeouts);
        QTemporaryDir home;
        UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
        // A fake clock lets the test trigger the next scheduled check without waiting in real
        // time.
        test::FakeClock clock;
        MacUpdateController controller(m_server.origin(), defaults, 3, QStringLiteral("1.0"), clock, client);

        // Activating the controller starts its first check.
        controller.setActive(true);
        QTRY_COMPARE_WITH_TIMEOUT(controller.error(), std::optional<QString>(QStringLiteral("请求超时。")),
                                  60'000);
        QCOMPARE(controller.state().kind(), MacUpdateController::State::Kind::failed);
        // The failed check made exactly one request.
        QCOMPARE(requestedPaths(), QStringList{kManifestPath});
        QJsonObject record;
        QTRY_VERIFY(
            (record = m_server.requests().last().toObject()).value(QStringLiteral("replyClosed")).toBool());
        QVERIFY(record.value(QStringLiteral("replyBytes")).toInteger() < ReleaseClient::kMaxManifestBytes);

        // Moving the clock by one refresh interval sends the next scheduled check, which is
        // expected to find the published release and clear the error.
        clock.advance(MacUpdateController::kRefreshInterval);
        QTRY_COMPARE_WITH_TIMEOUT(controller.state().kind(), MacUpdateController::State::Kind::available,
                                  60'000);
        QCOMPARE(requestedPaths(), QStringList({kManifestPath, kManifestPath}));
        QVERIFY(!controller.error());
    }

    // A connection that closes before any reply began, or bytes that are no reply: Qt would send
    // the request again by itself. Nothing is retried before the next check or download.
    void noRequestGoesOutTwice_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("fault");
        // `hangUp` closes the connection before any reply; `garbage` sends bytes that are no HTTP.
        const QJsonObject dropped{{QStringLiteral("hangUp"), true}};
        const QJsonObject garbage{{QStringLiteral("garbage"), true}};
        QTest::newRow("manifest, dropped connection") << kManifestPath << dropped;
        QTest::newRow("manifest, garbage reply") << kManifestPath << garbage;
        QTest::newRow("package, dropped connection") << kPackagePath << dropped;
        QTest::newRow("package, garbage reply") << kPackagePath << garbage;
    }
    void noRequestGoesOutTwice()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, fault);
        publish(release(kSize));
        // The release is fetched before the fault is scripted, so the announcement itself is
        // clean.
        const MacRelease announced = fetched();
        // Every attempt would meet the same fault.
        fault.insert(QStringLiteral("path"), path);
        // Ten repetitions cover any retry the transport might attempt.
        fault.insert(QStringLiteral("times"), 10);
        m_server.script(fault);
        // Only requests made after this point are compared below.
        const qsizetype before = m_server.requests().size();
        ReleaseClient client;
        QTemporaryDir folder;
        const Outcome outcome = path == kManifestPath ? fetch(client, m_server.origin())
                                                      : download(client, announced, folder.path());
        QCOMPARE(outcome.kind, QStringLiteral("system"));
        QCOMPARE(outcome.text, QStringLiteral("与更新服务器的连接意外中断。"));
        // The path was requested exactly once.
        QCOMPARE(requestedPaths().mid(before), QStringList{path});
        // For manifest rows the folder is never used and stays empty too.
        QCOMPARE(entries(folder.path()), QStringList());
    }

    // A status 200 that Qt ends with an error of its own, neither a transport failure nor the
    // status's: no package and no failure of its own to tell. Qt over HTTP/1 hardly ends a 200 so,
    // hence no loopback server here.
    void statusOkEndingInAnErrorIsInterrupted_data()
    {
        QTest::addColumn<int>("error");
        // An empty text means no failure is expected.
        QTest::addColumn<QString>("text"); // empty: the package is complete
        QTest::newRow("complete") << int(QNetworkReply::NoError) << QString();
        QTest::newRow("a body Qt could not read")
            << int(QNetworkReply::ProtocolFailure) << QStringLiteral("下载中断，请重新下载。");
        QTest::newRow("unknown content error")
            << int(QNetworkReply::UnknownContentError) << QStringLiteral("下载中断，请重新下载。");
    }
    void statusOkEndingInAnErrorIsInterrupted()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        // Called directly with status 200 and the given Qt error; NoError yields no failure, while
        // each content error yields one whose description is the row's text.
        const std::exception_ptr failure =
            ReleaseClient::transferFailure(false, QNetworkReply::NetworkError(error), 200, false);
        QCOMPARE(bool(failure), !text.isEmpty());
        // `describe` turns the stored exception into its user-facing text.
        if (failure)
            QCOMPARE(describe(failure), text);
    }

    // Delivered in pieces far below one percent, each whole percentage is still reported once.
    void progressRisesStrictly()
    {
        // 204800 bytes in 256-byte pieces is 800 pieces, each 0.125 percent of the package.
        const qint64 size = 200 * 1024;
        publish(release(size, {{QStringLiteral("delivery"), QJsonObject{{QStringLiteral("piece"), 256}}}}));
        const MacRelease announced = fetched();
        ReleaseClient client;
        QTemporaryDir folder;
        QList<double> reports;
        QCOMPARE(download(client, announced, folder.path(), &reports).kind, QStringLiteral("saved"));
        // More than 20 reports shows the data really arrived in small reads.
        QVERIFY2(reports.size() > 20, "the package arrived in a few large reads");
        // At most one report per whole percentage, 0 through 100.
        QVERIFY(reports.size() <= 101);
        QCOMPARE(reports.last(), 1.0);
        for (int i = 1; i < reports.size(); ++i)
            QVERIFY2(reports[i] > reports[i - 1], qPrintable(QStringLiteral("report %1").arg(i)));
    }

    void downloadSaves_data()
    {
        QTest::addColumn<PackageFile::Mode>("mode");
        QTest::addColumn<QJsonObject>("delivery");
        QTest::newRow("anonymous file") << PackageFile::Mode::anonymous << QJsonObject();
        QTest::newRow("hidden name") << PackageFile::Mode::hiddenName << QJsonObject();
        // Chunks that end anywhere in a block: the digest taken on the way must still be exact.
        const QJsonObject pieces{{QStringLiteral("piece"), 300001}, {QStringLiteral("pauseMs"), 0}};
        QTest::newRow("odd pieces") << PackageFile::Mode::anonymous << pieces;
        QTest::newRow("odd pieces, hidden name") << PackageFile::Mode::hiddenName << pieces;
    }
    void downloadSaves()
    {
        QFETCH(PackageFile::Mode, mode);
        QFETCH(QJsonObject, delivery);
        const QString digest =
            publish(release(kSize, {{QStringLiteral("upperCaseDigest"), true},
                                    {QStringLiteral("delivery"), delivery}}))[QStringLiteral("sha256")]
                .toString();
        const MacRelease announced = fetched();
        QCOMPARE(announced.sha256, digest);
        QTemporaryDir folder;
        // The plain name and `(2)` are taken, so the package must land as `(3)` while both older
        // files keep their content.
        test::writeFile(folder.filePath(QStringLiteral("Veltrano-macos-2.0.zip")), "older");
        test::writeFile(folder.filePath(QStringLiteral("Veltrano-macos-2.0 (2).zip")), "older");
        ReleaseClient client({}, mode);
        QList<double> reports;

        const Outcome outcome = download(client, announced, folder.path(), &reports);
        QCOMPARE(outcome.kind, QStringLiteral("saved"));
        const QString saved = folder.filePath(QStringLiteral("Veltrano-macos-2.0 (3).zip"));
        QCOMPARE(outcome.saved, QUrl::fromLocalFile(saved));
        QCOMPARE(hexDigest(saved), digest);
        QCOMPARE(entries(folder.path()), QStringList({QStringLiteral("Veltrano-macos-2.0 (2).zip"),
                                                      QStringLiteral("Veltrano-macos-2.0 (3).zip"),
                                                      QStringLiteral("Veltrano-macos-2.0.zip")}));
        QCOMPARE(test::readFile(folder.filePath(QStringLiteral("Veltrano-macos-2.0.zip"))),
                 QByteArray("older"));
        // No encoding of the transport's choosing: the announced length is the package's.
        const QJsonValue request = m_server.requests().last();
        QCOMPARE(request[QStringLiteral("path")].toString(), kPackagePath);
        // Asking for `identity` keeps the transfer uncompressed, so its length can be held against
        // the announced size.
        QCOMPARE(request[QStringLiteral("headers")][QStringLiteral("accept-encoding")].toString(),
                 QStringLiteral("identity"));

        // Reports rise strictly, one per whole percentage at most, and end at 1.
        QVERIFY(!reports.isEmpty());
        QVERIFY(reports.size() <= 101);
        QCOMPARE(reports.last(), 1.0);
        for (int i = 1; i < reports.size(); ++i)
            QVERIFY2(reports[i] > reports[i - 1], qPrintable(QStringLiteral("report %1").arg(i)));
    }

    void oneChunkReportsOnce()
    {
        // 1000 bytes arrive in one read, giving the single report 1.0.
        publish(release(1000));
        const MacRelease announced = fetched();
        QTemporaryDir folder;
        ReleaseClient client;
        QList<double> reports;
        const Outcome outcome = download(client, announced, folder.path(), &reports);
        QCOMPARE(outcome.kind, QStringLiteral("saved"));
        QCOMPARE(reports, QList<double>({1.0}));
    }

    void firstReportEvenAtZero()
    {
        // The only data is less than one percent of the package, yet it is reported.
        publish(release(kSize,
                        {{QStringLiteral("delivery"), QJsonObject{{QStringLiteral("stallAfter"), 1000}}}}));
        const MacRelease announced = fetched();
        QTemporaryDir folder;
        ReleaseTimeouts timeouts;
        timeouts.packageIdle = 500ms;
        ReleaseClient client(timeouts);
        QList<double> reports;
        QCOMPARE(download(client, announced, folder.path(), &reports).text, QStringLiteral("请求超时。"));
        QCOMPARE(reports, QList<double>({0.0}));
    }

    // In the default anonymous mode, a killed download leaves nothing behind.
    void killedMidDownloadLeavesNothing()
    {
        QTemporaryDir folder;
        killMidDownload(folder.path());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(entries(folder.path()), QStringList());
    }

    // Where the file system has no anonymous files, a download that could not remove its hidden
    // file (killed, or its folder made read-only meanwhile) leaves it; the next download into that
    // folder removes it. The hidden file of a download at work stays, and so do other names.
    void nextDownloadRemovesLeftHiddenFiles()
    {
        QTemporaryDir folder;
        killMidDownload(folder.path(), {QStringLiteral("hidden")});
        if (QTest::currentTestFailed())
            return;
        // The killed hidden-name download left exactly one file named with the
        // `.Veltrano-download-` prefix.
        const QStringList left = entries(folder.path());
        QCOMPARE(left.size(), 1);
        QVERIFY2(left[0].startsWith(QLatin1String(".Veltrano-download-")), qPrintable(left[0]));
        // Each of these differs from the expected twelve lowercase hex digits after the
        // dot-prefixed name, so the clean-up must not touch them.
        QStringList kept{
            QStringLiteral(".Veltrano-download-0123456789a"),   // one digit short
            QStringLiteral(".Veltrano-download-0123456789abc"), // one digit more
            QStringLiteral(".Veltrano-download-0123456789AB"),  // not our case
            QStringLiteral(".Veltrano-download-0123456789ab~"),
            QStringLiteral("Veltrano-download-0123456789ab"),
        };
        for (const QString &name : std::as_const(kept))
            test::writeFile(folder.filePath(name), "kept");
        // A download at work holds its file locked.
        const QString atWork = QStringLiteral(".Veltrano-download-00112233aabb");
        test::writeFile(folder.filePath(atWork), "at work");
        // An exclusive flock held by this process marks the file as belonging to a download still
        // at work, so it must be kept.
        const FileDescriptor held(::open(QFile::encodeName(folder.filePath(atWork)).constData(), O_RDONLY));
        QCOMPARE(::flock(held.get(), LOCK_EX), 0);
        kept.append(atWork);

        publish(release(1000));
        const MacRelease announced = fetched();
        ReleaseClient client({}, PackageFile::Mode::hiddenName);
        QCOMPARE(download(client, announced, folder.path()).kind, QStringLiteral("saved"));
        kept.append(QStringLiteral("Veltrano-macos-2.0.zip"));
        QStringList now = entries(folder.path());
        now.sort();
        kept.sort();
        // Only the killed download's leftover file is gone; every kept name, the locked file and
        // the new package remain.
        QCOMPARE(now, kept);
    }

    // The folder is renamed while the package arrives: the package is named neither in the moved
    // folder (under a path that leads nowhere) nor in a folder made again under the old name.
    void folderMovedDuringTheDownload_data()
    {
        QTest::addColumn<PackageFile::Mode>("mode");
        QTest::addColumn<bool>("madeAgain");
        QTest::newRow("renamed") << PackageFile::Mode::anonymous << false;
        QTest::newRow("renamed and made again") << PackageFile::Mode::anonymous << true;
        QTest::newRow("renamed, hidden name") << PackageFile::Mode::hiddenName << false;
        QTest::newRow("renamed and made again, hidden name") << PackageFile::Mode::hiddenName << true;
    }
    void folderMovedDuringTheDownload()
    {
        QFETCH(PackageFile::Mode, mode);
        QFETCH(bool, madeAgain);
        publish(release(1000));
        const MacRelease announced = fetched();
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Downloads"));
        const QString moved = root.filePath(QStringLiteral("Moved"));
        QVERIFY(QDir().mkpath(folder));
        ReleaseClient client({}, mode);
        const Outcome outcome = finish(capture([&](Outcome &outcome) -> QCoro::Task<void> {
            // The progress callback renames the folder on its first call; the existence check
            // keeps it from running a second time.
            outcome.saved = co_await client.download(announced, folder, [&](double) {
                if (QFileInfo::exists(moved))
                    return;
                QDir().rename(folder, moved);
                if (madeAgain)
                    QDir().mkpath(folder);
            });
            outcome.kind = QStringLiteral("saved");
        }));
        // Naming the package fails with a POSIX-domain SystemError, and neither the moved folder
        // nor a folder made again under the old name receives it.
        QCOMPARE(outcome.kind, QStringLiteral("system"));
        QCOMPARE(outcome.domain, kPosixDomain);
        QVERIFY(QFileInfo::exists(moved));
        QCOMPARE(entries(moved), QStringList());
        QCOMPARE(QFileInfo::exists(folder), madeAgain);
        if (madeAgain)
            QCOMPARE(entries(folder), QStringList());
    }

    void stopEndsTheDownload()
    {
        publish(release(
            kSize, {{QStringLiteral("delivery"), QJsonObject{{QStringLiteral("stallAfter"), kSize / 2}}}}));
        const MacRelease announced = fetched();
        QTemporaryDir folder;
        ReleaseClient client;
        // Its token is passed as the download's fourth argument.
        std::stop_source stop;
        QList<double> reports;
        const int sockets = openSockets();
        auto task = capture([&](Outcome &outcome) -> QCoro::Task<void> {
            outcome.saved = co_await client.download(
                announced, folder.path(), [&reports](double fraction) { reports.append(fraction); },
                stop.get_token());
        });
        // Polls until at least 40 percent has been reported before stopping.
        QTRY_VERIFY(!reports.isEmpty() && reports.last() >= 0.4);
        stop.request_stop();
        QVERIFY(task.isReady()); // the wait unwinds inside the stop request
        // `waitFor` reads the finished task's Outcome.
        QCOMPARE(QCoro::waitFor(task).kind, QStringLiteral("cancelled"));
        QCOMPARE(entries(folder.path()), QStringList());
        // The stopped download closes its connection too.
        QTRY_VERIFY(openSockets() <= sockets);
    }

    void wholeUpdatePathOverLoopback()
    {
        // The controller as the application makes it: the system clock and the real client, the
        // package going to the user's XDG download folder, which does not exist yet.
        const QString digest = publish(release(kSize))[QStringLiteral("sha256")].toString();
        QTemporaryDir home;
        // A download folder with a non-ASCII name, made by the controller on first use.
        const QString downloads = home.filePath(QStringLiteral("下载"));
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("config"))));
        // `user-dirs.dirs` points the XDG download folder at it.
        test::writeFile(home.filePath(QStringLiteral("config/user-dirs.dirs")),
                        "XDG_DOWNLOAD_DIR=\"" + downloads.toUtf8() + "\"\n");
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        // The scope guard puts the environment back on any return, including a failed check.
        const auto restore = qScopeGuard([&previous] { qputenv("XDG_CONFIG_HOME", previous); });
        UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
        MacUpdateController controller(m_server.origin(), defaults, 3, QStringLiteral("1.0"));

        controller.check(true);
        QTRY_COMPARE(controller.state().kind(), MacUpdateController::State::Kind::available);
        // Right after this check, the found release does not count as unread.
        QVERIFY(!controller.unread());
        controller.download(*controller.available());
        QTRY_COMPARE_WITH_TIMEOUT(controller.state().kind(), MacUpdateController::State::Kind::downloaded,
                                  30'000);
        // The folder was empty, so the plain name is used.
        const QString saved = downloads + QStringLiteral("/Veltrano-macos-2.0.zip");
        QCOMPARE(controller.state().location(), QUrl::fromLocalFile(saved));
        QCOMPARE(hexDigest(saved), digest);
        // The manifest was cached under this origin's key.
        QVERIFY(defaults.dataValue(QStringLiteral("Veltrano.update.macos.") + m_server.origin()));
    }

    void saveChecksTheFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("text");
        // The expected package is 2 MiB + 5 bytes; one byte fewer or one more is a size mismatch.
        QTest::newRow("complete") << QByteArray(2 * 1024 * 1024 + 5, 'v') << QString();
        QTest::newRow("short") << QByteArray(2 * 1024 * 1024 + 4, 'v')
                               << QStringLiteral("下载文件大小不符，请重新下载。");
        QTest::newRow("long") << QByteArray(2 * 1024 * 1024 + 6, 'v')
                              << QStringLiteral("下载文件大小不符，请重新下载。");
        QByteArray changed(2 * 1024 * 1024 + 5, 'v');
        // Offset 1048576 is the first byte of the second 1 MiB block, so only the digest can catch
        // the change.
        changed[1024 * 1024] = 'w'; // in the second block
        QTest::newRow("changed") << changed << QStringLiteral("下载文件校验失败，请重新下载。");
    }
    void saveChecksTheFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        const QByteArray expected(2 * 1024 * 1024 + 5, 'v');
        const QJsonObject manifest{{QStringLiteral("versionCode"), kCode},
                                   {QStringLiteral("versionName"), kName},
                                   {QStringLiteral("size"), expected.size()},
                                   {QStringLiteral("sha256"), QString::fromLatin1(sha256(expected).toHex())},
                                   {QStringLiteral("downloadUrl"), kPackagePath}};
        const MacRelease announced = MacRelease::cached(QJsonDocument(manifest).toJson(), m_server.origin());
        QTemporaryDir folder;
        // The content is written straight into a PackageFile in the folder, with no download.
        PackageFile file(folder.path());
        file.write(content);
        const Outcome outcome = finish(capture([&file, announced](Outcome &outcome) -> QCoro::Task<void> {
            // `save` checks size and digest before the file is given a name; on failure the folder
            // stays empty.
            outcome.saved = QUrl::fromLocalFile(co_await ReleaseClient::save(file, announced));
            outcome.kind = QStringLiteral("saved");
        }));
        if (text.isEmpty()) {
            QCOMPARE(outcome.kind, QStringLiteral("saved"));
            QCOMPARE(entries(folder.path()), QStringList({QStringLiteral("Veltrano-macos-2.0.zip")}));
        } else {
            QCOMPARE(outcome.text, text);
            QCOMPARE(entries(folder.path()), QStringList());
        }
    }
};

// Runs with a QCoreApplication only, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(ReleaseClientTest)
#include "tst_release_client.moc"
