#include "AccountServiceStandIn.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTimer>

namespace veltrano::test {

AccountServiceStandIn::~AccountServiceStandIn()
{
    stop();
}

bool AccountServiceStandIn::start()
{
    // Falls back to /usr/bin/node when node is not found on PATH.
    QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        node = QStringLiteral("/usr/bin/node");
    // The child's stderr goes straight to the test's stderr, leaving stdout readable for the port
    // line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --exit-with-stdin ties the child's lifetime to the open write channel, which stop closes.
    m_process.start(node,
                    {QStringLiteral(VELTRANO_ACCOUNT_STANDIN_SCRIPT), QStringLiteral("--port"),
                     QStringLiteral("0"), QStringLiteral("--exit-with-stdin")},
                    QIODevice::ReadWrite);
    if (!m_process.waitForStarted(kChildLimitMs))
        return false;
    QDeadlineTimer deadline(kChildLimitMs);
    // One deadline covers every read, so output arriving in pieces does not restart the wait; a
    // failed wait breaks out early.
    while (!m_process.canReadLine() && !deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
    }
    if (!m_process.canReadLine())
        return false;
    const QJsonObject first = QJsonDocument::fromJson(m_process.readLine()).object();
    m_port = first.value(QStringLiteral("port")).toInt();
    // A missing or unparsable port reads as 0 and fails.
    return m_port > 0;
}

void AccountServiceStandIn::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    // Allows 3 s for the child to exit after stdin closes, then kills it and waits up to 3 s more.
    if (!m_process.waitForFinished(3'000)) {
        m_process.kill();
        m_process.waitForFinished(3'000);
    }
}

QJsonDocument AccountServiceStandIn::control(const QByteArray &method, const QString &path,
                                             const QJsonObject &body)
{
    QNetworkRequest request(QUrl(origin() + QStringLiteral("/_control/") + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = method == "GET"
                               ? m_network.get(request)
                               : m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The loop ends on the reply or after kChildLimitMs, whichever comes first; it is not entered
    // if the reply has already finished.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kChildLimitMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        // The test fails; the empty document fails its own checks next.
        QTest::qFail(qPrintable(QStringLiteral("the account-service stand-in did not answer ") + path),
                     __FILE__, __LINE__);
        reply->abort();
        reply->deleteLater();
        return {};
    }
    // An empty or non-JSON body gives a null document, whose array() is empty for the wrappers.
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    reply->deleteLater();
    return document;
}

void AccountServiceStandIn::script(const QJsonObject &reply)
{
    control("POST", QStringLiteral("script"), reply);
}

void AccountServiceStandIn::reset()
{
    control("POST", QStringLiteral("reset"));
}

QJsonArray AccountServiceStandIn::requests()
{
    return control("GET", QStringLiteral("requests")).array();
}

QJsonArray AccountServiceStandIn::codes()
{
    return control("GET", QStringLiteral("codes")).array();
}

} // namespace veltrano::test
