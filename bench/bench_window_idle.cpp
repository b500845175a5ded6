// Veltrano at rest with its main window open: CPU time over 60 s, signed in with the stand-in host
// service online (its 0.65 s status poll running) and the window showing the devices page, whose
// content follows that poll. The host service's own Node process is not counted. Goal: at most
// 0.2 %. The same process at rest before its window opened is measured first, for comparison. Needs a
// display, a session bus with an unlocked keychain, trayer and Node.js:
//   xvfb-run -a dbus-run-session -- bash -c 'echo -n bench | gnome-keyring-daemon --unlock
//     --components=secrets >/dev/null; build/bench/veltrano_bench_window_idle' (one line)
#include "app/account/core/MacAccountKeychain.h"
#include "app/account/types/MacStoredSession.h"
#include "platform/LibsecretStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace veltrano;

namespace {

constexpr int kIdleSeconds = 60;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_window_idle: %s\n", what);
    std::exit(1);
}

QByteArray send(const QString &url, const std::optional<QJsonObject> &body)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = body ? network.post(request, QJsonDocument(*body).toJson(QJsonDocument::Compact))
                                : network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    return bytes;
}

bool waitFor(const std::function<bool()> &ready, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

void end(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(30000))
        process.kill();
    process.waitForFinished();
}

qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray fields = stat.readAll();
    const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
    return after.value(11).toLongLong() + after.value(12).toLongLong();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString veltrano = QStringLiteral(VELTRANO_BUILD_DIR "/Veltrano.app/Contents/MacOS/Veltrano");
    QTemporaryDir dir;

    QProcess trayer;
    trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request"});
    if (!trayer.waitForStarted())
        fail("trayer did not start (apt-get install trayer)");

    QProcess account;
    account.start(QStringLiteral("node"), {QStringLiteral(VELTRANO_ACCOUNT_STANDIN), "--port", "0"});
    if (!account.waitForReadyRead(10000))
        fail("the account-service stand-in did not start");
    const int port = QJsonDocument::fromJson(account.readLine()).object().value("port").toInt();
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    qputenv("VELTRANO_ACCOUNT_ORIGIN", origin.toUtf8());
    const QString api = origin + QStringLiteral("/veltrano/v1/account/");
    const QString email = QStringLiteral("window@example.com");
    send(api + "code", QJsonObject{{"kind", "email"}, {"value", email}, {"purpose", "login"}});
    const QString code = QJsonDocument::fromJson(send(origin + "/_control/codes", std::nullopt))
                             .array()
                             .last()
                             .toObject()
                             .value("code")
                             .toString();
    const QJsonObject signedIn =
        QJsonDocument::fromJson(
            send(api + "verify", QJsonObject{{"kind", "email"}, {"value", email}, {"code", code}}))
            .object();
    MacStoredSession session;
    session.token = signedIn.value("token").toString();
    session.account = MacAccount::decode(signedIn.value("account").toObject());
    LibsecretStore store;
    const MacAccountKeychain keychain(store, QStringLiteral("session"));
    keychain.save(session);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QDir().mkpath(dir.path() + "/home");
    QDir().mkpath(dir.path() + "/run");
    QFile::setPermissions(dir.path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert("HOME", dir.path() + "/home");
    environment.insert("XDG_RUNTIME_DIR", dir.path() + "/run");
    environment.insert("VELTRANO_CONFIG_DIR", dir.path() + "/data");
    environment.insert("VELTRANO_ACCOUNT_ORIGIN", origin);
    environment.insert("QT_LOGGING_RULES", "veltrano.shell.delegate.debug=true");
    const QString status = dir.path() + "/data/status.json";

    std::fprintf(stderr, "bench_window_idle: signed in, starting Veltrano\n");
    QProcess running;
    running.setProcessEnvironment(environment);
    running.setProcessChannelMode(QProcess::MergedChannels);
    running.start(veltrano, {"--login-item"});
    QByteArray log;
    const auto readLog = [&] {
        log += running.readAll();
        return log;
    };
    if (!waitFor(
            [&] {
                QFile file(status);
                return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"online\"");
            },
            30000))
        fail("the host service did not come online");
    // First at rest without a window, for comparison, then with the window open.
    QThread::sleep(5);
    const qint64 closedBefore = cpuTicks(running.processId());
    QThread::sleep(kIdleSeconds);
    const qint64 closedAfter = cpuTicks(running.processId());
    // A second start hands over to the running one, which opens its window.
    QProcess opener;
    opener.setProcessEnvironment(environment);
    opener.start(veltrano, {});
    opener.waitForFinished(20000);
    if (!waitFor([&] { return readLog().contains("open main window"); }, 20000))
        fail("the main window did not open");
    std::fprintf(stderr, "bench_window_idle: the window is open; measuring %d s\n", kIdleSeconds);
    QThread::sleep(5);
    const qint64 before = cpuTicks(running.processId());
    QThread::sleep(kIdleSeconds);
    const qint64 after = cpuTicks(running.processId());
    end(running);
    keychain.remove();
    end(account);
    end(trayer);

    const auto percent = [](qint64 ticks) {
        return 100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / kIdleSeconds;
    };
    std::printf("%-46s %8.3f\n", "idle CPU without a window, 60 s, %", percent(closedAfter - closedBefore));
    std::printf("%-46s %8.3f  goal <= 0.2\n", "idle CPU with the main window open, 60 s, %",
                percent(after - before));
    return 0;
}
