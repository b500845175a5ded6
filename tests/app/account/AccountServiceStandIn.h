#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>

namespace veltrano::test {

// The account-service stand-in as a real Node child on a free loopback port, with its control
// endpoints: scripted replies and the record of the requests it received.
class AccountServiceStandIn {
public:
    AccountServiceStandIn() = default;
    ~AccountServiceStandIn();
    AccountServiceStandIn(const AccountServiceStandIn &) = delete;
    AccountServiceStandIn &operator=(const AccountServiceStandIn &) = delete;

    // Starts the server and waits for its port; false when it did not come up.
    bool start();
    void stop();

    int port() const { return m_port; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // Queues one scripted reply (see the stand-in's description of the fields).
    void script(const QJsonObject &reply);
    // Forgets requests, scripts and accounts.
    void reset();
    // Every account request received since the last reset, oldest first.
    QJsonArray requests();
    // The one-time codes it issued.
    QJsonArray codes();
    // Calls a control endpoint; answers the reply's JSON.
    QJsonDocument control(const QByteArray &method, const QString &path, const QJsonObject &body = {});

private:
    QProcess m_process;
    QNetworkAccessManager m_network;
    int m_port = 0;
};

} // namespace veltrano::test
