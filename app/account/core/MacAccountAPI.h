#pragma once

#include "app/account/types/MacAccountDevices.h"
#include "app/account/types/MacAccountResult.h"
#include "platform/Errors.h"
#include "shared/AppError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stop_token>

namespace veltrano {

// Transport failures (no connection, time-out, a cut connection) are SystemErrors in this domain,
// with the QNetworkReply error code.
inline const QString kAccountNetworkDomain = QStringLiteral("network");

// The account service client. One long-lived instance sends every account request; it never
// retries (nor lets Qt resend a request), never follows a redirect, and keeps no cookies, cache or
// credentials between requests.
class MacAccountAPI {
public:
    // Body members; an absent value is left out of the body.
    using Fields = QMap<QString, std::optional<QString>>;
    using Flags = QMap<QString, bool>;

    static constexpr std::chrono::milliseconds kTransferTimeout{12'000};
    static constexpr std::chrono::milliseconds kTotalTimeout{20'000};
    // A larger reply is refused rather than held in memory.
    static constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

    // `transferTimeout` ends a request that makes no progress for that long, `totalTimeout` one that
    // has not finished by then.
    explicit MacAccountAPI(QUrl origin = defaultOrigin(),
                           std::chrono::milliseconds transferTimeout = kTransferTimeout,
                           std::chrono::milliseconds totalTimeout = kTotalTimeout);
    MacAccountAPI(const MacAccountAPI &) = delete;
    MacAccountAPI &operator=(const MacAccountAPI &) = delete;

    // HostConfiguration::accountRelayURL() as a URL.
    static QUrl defaultOrigin();

    const QUrl &origin() const { return m_origin; }

    // The URL of an API path: the origin's path, then veltrano/v1/account and every non-empty piece
    // of `path`, each as one percent-encoded segment.
    QUrl endpoint(const QString &path) const;

    // A present `body` makes a POST with a JSON object of its members plus `flags` as booleans;
    // without a body it is a GET and `flags` are ignored. Throws MacAccountError for a non-2xx
    // reply, AppError for a reply that is not HTTP, the device-protocol mismatch or a token with a
    // control character (nothing is sent then), SystemError for transport and decoding failures,
    // Cancelled when `stop` is requested.
    template <typename T>
    QCoro::Task<T> request(QString path, std::optional<Fields> body, Flags flags,
                           std::optional<QString> token, std::stop_token stop = {})
    {
        const QByteArray bytes =
            co_await send(path, std::move(body), std::move(flags), std::move(token), stop);
        const QJsonObject object = replyObject(bytes);
        try {
            co_return T::decode(object);
        } catch (const SystemError &) {
            rethrowDecodingFailure(path, object);
        }
    }

    // Registers this Mac as the account's host; answers its host token.
    QCoro::Task<QString> registerMac(QString id, QString name, QString key, QString token,
                                     std::stop_token stop = {});
    // Claims this Mac with a device-claim ticket; answers its host token.
    QCoro::Task<QString> claimMac(QString id, QString name, QString key, QString claim, QString token,
                                  std::stop_token stop = {});
    // Succeeds only once the service confirms that this Mac is unbound.
    QCoro::Task<void> logoutMac(QString id, QString key, QString token, std::stop_token stop = {});
    QCoro::Task<MacAccountDevices> devices(QString token, std::stop_token stop = {});
    // Ends the phone's control of this Mac; authorised by the host token.
    QCoro::Task<void> disconnectPhone(MacAccountDevices::Controller controller, QString hostToken,
                                      std::stop_token stop = {});

    // "Retry-After" as a whole decimal number with an optional sign; anything else gives nothing.
    static std::optional<int> parseRetryAfter(const QByteArray &value);

private:
    // Sends one request and answers the body of a 2xx reply; every other outcome throws.
    QCoro::Task<QByteArray> send(QString path, std::optional<Fields> body, Flags flags,
                                 std::optional<QString> token, std::stop_token stop);
    // The 2xx body as an object; an empty body reads as {}.
    static QJsonObject replyObject(const QByteArray &bytes);
    // Turns a device list without "hosts" into the protocol-version text; rethrows anything else.
    [[noreturn]] static void rethrowDecodingFailure(const QString &path, const QJsonObject &object);

    QUrl m_origin;
    std::chrono::milliseconds m_transferTimeout;
    std::chrono::milliseconds m_totalTimeout;
    QNetworkAccessManager m_session;
};

} // namespace veltrano
