#include "AppBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <exception>
#include <stdexcept>

namespace veltrano::bench {

void fail(const char *what)
{
    throw std::runtime_error(what);
}

void end(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(30000))
        process.kill();
    process.waitForFinished();
}

QJsonDocument requestJson(const QString &url, const std::optional<QJsonObject> &body)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = body ? network.post(request, QJsonDocument(*body).toJson(QJsonDocument::Compact))
                                : network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    reply->deleteLater();
    return document;
}

QString startAccountStandIn(Child &process)
{
    process.start(QStringLiteral("node"), {QStringLiteral(VELTRANO_ACCOUNT_STANDIN), "--port", "0"});
    if (!process.waitForReadyRead(10000))
        fail("the account-service stand-in did not start");
    const int port = QJsonDocument::fromJson(process.readLine()).object().value("port").toInt();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

MacStoredSession signInAtStandIn(const QString &origin, const QString &email)
{
    const QString api = origin + QStringLiteral("/veltrano/v1/account/");
    requestJson(api + "code", QJsonObject{{"kind", "email"}, {"value", email}, {"purpose", "login"}});
    const QString code =
        requestJson(origin + "/_control/codes").array().last().toObject().value("code").toString();
    const QJsonObject signedIn =
        requestJson(api + "verify", QJsonObject{{"kind", "email"}, {"value", email}, {"code", code}})
            .object();
    MacStoredSession session;
    session.token = signedIn.value("token").toString();
    session.account = MacAccount::decode(signedIn.value("account").toObject());
    if (session.token.isEmpty())
        fail("the stand-in signed no account in");
    return session;
}

QProcessEnvironment veltranoEnvironment(const QString &root, const QString &origin)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QDir().mkpath(root + "/home");
    QDir().mkpath(root + "/run");
    QFile::setPermissions(root + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert("HOME", root + "/home");
    environment.insert("XDG_RUNTIME_DIR", root + "/run");
    environment.insert("VELTRANO_CONFIG_DIR", root + "/data");
    environment.insert("VELTRANO_ACCOUNT_ORIGIN", origin);
    return environment;
}

void finish(QCoro::Task<void> call)
{
    bool done = false;
    std::exception_ptr failure;
    auto running = [](QCoro::Task<void> awaited, bool *ended,
                      std::exception_ptr *error) -> QCoro::Task<void> {
        try {
            co_await std::move(awaited);
        } catch (...) {
            *error = std::current_exception();
        }
        *ended = true;
    }(std::move(call), &done, &failure);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace veltrano::bench
