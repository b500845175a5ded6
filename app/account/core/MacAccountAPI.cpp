#include "MacAccountAPI.h"

#include "MacAccountError.h"

#include "shared/HostConfiguration.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

#include "platform/Clock.h"
#include "platform/JsonFields.h"
#include "platform/JsonWriter.h"
#include "platform/SingleUseBody.h"

namespace veltrano {

namespace {

const QString kInvalidReply = QStringLiteral("Veltrano 账号服务返回了无效的响应。");
const QString kUnusableToken = QStringLiteral("Veltrano 登录凭据无效，请重新登录。");
const QString kProtocolMismatch = QStringLiteral("电脑端和账号中继的设备协议版本不同，请更新后重试。");

// A compressed body: Qt counts its announced length before decoding.
bool isEncoded(const QNetworkReply &reply)
{
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    return !encoding.isEmpty() && encoding != "identity";
}

// One request in flight: collects the body as it arrives (refusing an oversized one), runs the
// overall time-out and wakes the waiting request when the reply finishes. Lives in the awaiting
// coroutine's frame; a reply still running when it goes (a stop) is aborted.
class Exchange {
public:
    Exchange(QNetworkReply *reply, std::chrono::milliseconds totalTimeout, std::stop_token stop)
        : m_reply(reply), m_suspension(std::move(stop))
    {
        // Qt reads no further ahead than the cap. It hands a read buffer size to its network thread
        // only once the request has started; a request with a body starts at the next turn of the
        // event loop, ahead of this.
        QMetaObject::invokeMethod(
            reply, [reply] { reply->setReadBufferSize(MacAccountAPI::kMaxReplyBytes + 1); },
            Qt::QueuedConnection);
        m_connections.append(
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { checkAnnounced(); }));
        m_connections.append(
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { collect(); }));
        m_connections.append(
            QObject::connect(reply, &QNetworkReply::finished, reply, [this] { m_suspension.wake(); }));
        // Parented to the reply, so that it goes with the reply's deleteLater.
        m_timer = new QTimer(reply);
        m_timer->setSingleShot(true);
        m_connections.append(QObject::connect(m_timer, &QTimer::timeout, reply, [this] {
            m_timedOut = true;
            abort();
        }));
        m_timer->start(totalTimeout);
    }

    ~Exchange()
    {
        for (const auto &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
        if (m_reply) {
            m_timer->stop();
            abort();
            // Never deleted here: this may run inside one of the reply's own signals.
            m_reply->deleteLater();
        }
    }

    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    // Resumes once the reply has finished; throws Cancelled at once when the stop is requested.
    Suspension::Awaiter finished() { return m_suspension.wait(); }

    QNetworkReply *reply() const { return m_reply; }
    bool timedOut() const { return m_timedOut; }
    bool oversized() const { return m_oversized; }

    // Whatever arrived, including the rest still buffered in the reply.
    QByteArray body()
    {
        collect();
        return m_body;
    }

private:
    // A body announced larger than the cap is refused before any of it is read.
    void checkAnnounced()
    {
        if (!m_reply || m_oversized || isEncoded(*m_reply))
            return;
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > MacAccountAPI::kMaxReplyBytes) {
            m_oversized = true;
            abort();
        }
    }

    void collect()
    {
        if (!m_reply || m_oversized)
            return;
        m_body += m_reply->read(MacAccountAPI::kMaxReplyBytes + 1 - m_body.size());
        if (m_body.size() > MacAccountAPI::kMaxReplyBytes) {
            m_oversized = true;
            m_body.clear();
            abort();
        }
    }

    void abort()
    {
        if (m_reply && !m_reply->isFinished())
            m_reply->abort();
    }

    QPointer<QNetworkReply> m_reply;
    Suspension m_suspension;
    QTimer *m_timer = nullptr;
    QList<QMetaObject::Connection> m_connections;
    QByteArray m_body;
    bool m_timedOut = false;
    bool m_oversized = false;
};

// A token goes into a header line verbatim: a line break would end the line and start another.
bool fitsInHeader(const QString &token)
{
    return std::none_of(token.cbegin(), token.cend(), [](QChar c) {
        return (c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f;
    });
}

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Connection and proxy failures; the codes from 201 on describe an HTTP reply. A resend that Qt
    // could not make is a connection that closed before the reply began.
    return (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ContentReSendError;
}

// Whether the transfer itself broke off after the reply's status arrived; Qt also reports a 407 as
// a proxy failure, which it is not here.
bool brokeAfterStatus(QNetworkReply::NetworkError error, int status)
{
    if (error == QNetworkReply::ProxyAuthenticationRequiredError && status == 407)
        return false;
    return error != QNetworkReply::ContentReSendError && isTransportError(error);
}

SystemError transportFailure(QNetworkReply::NetworkError error)
{
    QString text;
    switch (error) {
    case QNetworkReply::OperationCanceledError: // our own transfer time-out
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError: text = QStringLiteral("请求超时。"); break;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError: text = QStringLiteral("与账号服务的连接意外中断。"); break;
    case QNetworkReply::SslHandshakeFailedError: text = QStringLiteral("无法与账号服务建立安全连接。"); break;
    default: text = QStringLiteral("无法连接到账号服务。"); break;
    }
    return SystemError(kAccountNetworkDomain, int(error), text);
}

// Fewer bytes than the reply announced.
bool isTruncated(const QNetworkReply &reply, const QByteArray &bytes)
{
    if (isEncoded(reply))
        return false;
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && length.toLongLong() != bytes.size();
}

// The error body's "error" and "message"; a body of any other shape gives neither.
std::pair<std::optional<QString>, std::optional<QString>> errorResponse(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = parseStrictJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {};
    try {
        const QJsonObject object = document.object();
        return {json::optionalString(object, QStringLiteral("error")),
                json::optionalString(object, QStringLiteral("message"))};
    } catch (const SystemError &) {
        return {};
    }
}

} // namespace

MacAccountAPI::MacAccountAPI(QUrl origin, std::chrono::milliseconds transferTimeout,
                             std::chrono::milliseconds totalTimeout)
    : m_origin(std::move(origin)), m_transferTimeout(transferTimeout), m_totalTimeout(totalTimeout)
{
    // Nothing of one request may reach another: no cookie jar contents, no cache, no stored
    // credentials (each request also opts out below).
    m_session.setCache(nullptr);
    m_session.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_session.setStrictTransportSecurityEnabled(false);
}

QUrl MacAccountAPI::defaultOrigin()
{
    return QUrl(HostConfiguration::accountRelayURL());
}

QUrl MacAccountAPI::endpoint(const QString &path) const
{
    QString encoded = m_origin.path(QUrl::FullyEncoded);
    while (encoded.endsWith(QLatin1Char('/')))
        encoded.chop(1);
    QStringList pieces{QStringLiteral("veltrano"), QStringLiteral("v1"), QStringLiteral("account")};
    pieces += path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &piece : std::as_const(pieces))
        encoded += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(piece));
    QUrl url = m_origin;
    url.setPath(encoded, QUrl::StrictMode);
    return url;
}

std::optional<int> MacAccountAPI::parseRetryAfter(const QByteArray &value)
{
    qsizetype index = 0;
    bool negative = false;
    if (index < value.size() && (value[index] == '+' || value[index] == '-')) {
        negative = value[index] == '-';
        ++index;
    }
    if (index == value.size())
        return std::nullopt;
    qint64 number = 0;
    for (; index < value.size(); ++index) {
        const char c = value[index];
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
        if (number > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        number = -number;
    if (number > std::numeric_limits<int>::max() || number < std::numeric_limits<int>::min())
        return std::nullopt;
    return int(number);
}

QCoro::Task<QByteArray> MacAccountAPI::send(QString path, std::optional<Fields> body, Flags flags,
                                            std::optional<QString> token, std::stop_token stop)
{
    if (stop.stop_requested())
        throw Cancelled();
    if (token && !fitsInHeader(*token))
        throw AppError(kUnusableToken);

    QNetworkRequest request(endpoint(path));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(int(m_transferTimeout.count()));
    request.setRawHeader("Accept", "application/json");
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());

    QByteArray payload;
    if (body) {
        QJsonObject object;
        for (auto it = body->cbegin(); it != body->cend(); ++it) {
            if (it.value())
                object.insert(it.key(), *it.value());
        }
        for (auto it = flags.cbegin(); it != flags.cend(); ++it)
            object.insert(it.key(), it.value());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        payload = QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    // A GET gets an empty body device too: without one, Qt resends it with nothing to stop it.
    auto *device = new SingleUseBody(payload, nullptr);
    QNetworkReply *reply = m_session.sendCustomRequest(request, body ? "POST" : "GET", device);
    // The reply reads the device until it finishes; both go together.
    device->setParent(reply);

    Exchange exchange(reply, m_totalTimeout, stop);
    if (!reply->isFinished())
        co_await exchange.finished();
    if (stop.stop_requested())
        throw Cancelled();
    if (exchange.oversized())
        throw AppError(kInvalidReply);
    if (exchange.timedOut())
        throw transportFailure(QNetworkReply::OperationCanceledError);

    // Classified by the HTTP status whenever one arrived; Qt's error code mixes the status with
    // failures of the connection.
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    // Anything without a real status line (Qt reads unknown bytes as a reply of status 0).
    if (status < 100 || status > 599) {
        if (isTransportError(error))
            throw transportFailure(error);
        throw AppError(kInvalidReply);
    }
    if (brokeAfterStatus(error, status))
        throw transportFailure(error);
    const QByteArray bytes = exchange.body();
    if (exchange.oversized())
        throw AppError(kInvalidReply);
    // Qt may end a reply whose connection dropped early as if it were complete.
    if (isTruncated(*reply, bytes))
        throw transportFailure(QNetworkReply::RemoteHostClosedError);

    if (path == QLatin1String("device/host") && status == 404)
        throw AppError(kProtocolMismatch);
    if (status < 200 || status > 299) {
        auto [code, message] = errorResponse(bytes);
        std::optional<int> retryAfter;
        if (reply->hasRawHeader("Retry-After"))
            retryAfter = parseRetryAfter(reply->rawHeader("Retry-After"));
        throw MacAccountError(status, std::move(code), std::move(message), retryAfter);
    }
    co_return bytes;
}

QJsonObject MacAccountAPI::replyObject(const QByteArray &bytes)
{
    return parseJsonObject(bytes.isEmpty() ? QByteArrayLiteral("{}") : bytes);
}

void MacAccountAPI::rethrowDecodingFailure(const QString &path, const QJsonObject &object)
{
    const auto hosts = object.constFind(QStringLiteral("hosts"));
    if (path == QLatin1String("devices") && (hosts == object.constEnd() || hosts->isNull()))
        throw AppError(kProtocolMismatch);
    throw;
}

QCoro::Task<QString> MacAccountAPI::registerMac(QString id, QString name, QString key, QString token,
                                                std::stop_token stop)
{
    const Fields body{{QStringLiteral("id"), id},
                      {QStringLiteral("name"), name},
                      {QStringLiteral("key"), key},
                      {QStringLiteral("role"), QStringLiteral("host")},
                      {QStringLiteral("platform"), QStringLiteral("macos")}};
    const MacAccountResult result =
        co_await request<MacAccountResult>(QStringLiteral("device/host"), body, {}, token, stop);
    if (!result.hostToken || result.hostToken->isEmpty())
        throw AppError(QStringLiteral("Veltrano 未返回这台 Mac 的服务凭据。"));
    co_return *result.hostToken;
}

QCoro::Task<QString> MacAccountAPI::claimMac(QString id, QString name, QString key, QString claim,
                                             QString token, std::stop_token stop)
{
    const Fields body{{QStringLiteral("claim"), claim},
                      {QStringLiteral("id"), id},
                      {QStringLiteral("name"), name},
                      {QStringLiteral("key"), key},
                      {QStringLiteral("role"), QStringLiteral("host")},
                      {QStringLiteral("platform"), QStringLiteral("macos")}};
    const MacAccountResult result =
        co_await request<MacAccountResult>(QStringLiteral("device/claim"), body, {}, token, stop);
    if (result.ok != true || !result.hostToken || result.hostToken->isEmpty())
        throw AppError(QStringLiteral("Veltrano 未确认这台 Mac 的设备绑定。"));
    co_return *result.hostToken;
}

QCoro::Task<void> MacAccountAPI::logoutMac(QString id, QString key, QString token, std::stop_token stop)
{
    const Fields body{{QStringLiteral("id"), id},
                      {QStringLiteral("key"), key},
                      {QStringLiteral("role"), QStringLiteral("host")},
                      {QStringLiteral("platform"), QStringLiteral("macos")}};
    const MacAccountResult result =
        co_await request<MacAccountResult>(QStringLiteral("device/logout"), body, {}, token, stop);
    if (result.ok != true)
        throw AppError(QStringLiteral("Veltrano 未确认设备解绑。"));
}

QCoro::Task<MacAccountDevices> MacAccountAPI::devices(QString token, std::stop_token stop)
{
    co_return co_await request<MacAccountDevices>(QStringLiteral("devices"), std::nullopt, {}, token, stop);
}

QCoro::Task<void> MacAccountAPI::disconnectPhone(MacAccountDevices::Controller controller, QString hostToken,
                                                 std::stop_token stop)
{
    const Fields body{{QStringLiteral("phoneId"), controller.id},
                      {QStringLiteral("intentId"), controller.intentId}};
    co_await request<MacAccountResult>(QStringLiteral("host/disconnect"), body, {}, hostToken, stop);
}

} // namespace veltrano
