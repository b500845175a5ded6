#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace veltrano {

enum class DeepSeekConnectionPreference { automatic, disabled };

QString toString(DeepSeekConnectionPreference preference);
std::optional<DeepSeekConnectionPreference> deepSeekConnectionPreferenceFromString(const QString &text);

// This Mac's device identity for the account service.
struct DeviceIdentity {
    QString id;
    QString key;
    bool operator==(const DeviceIdentity &) const = default;
};

// The host configuration shared with the host service and the Codex login agent (config.json).
struct HostConfiguration {
    QString relayUrl;
    QString relayKey;
    std::optional<QString> hostId;
    std::optional<QString> hostKey;
    std::optional<QString> hostToken;
    std::optional<QString> accountId;
    std::optional<QString> accountRelayUrl;
    std::optional<QString> projectRoot;
    bool includeCodexHistory = false;
    bool codexLocalRuntime = false;
    std::optional<QString> codexLocalRuntimeHome;
    std::optional<QString> codexBin;
    std::optional<QString> claudeBin;
    std::optional<QString> deepseekBin;
    bool deepseekEnabled = true;
    DeepSeekConnectionPreference deepSeekConnectionPreference = DeepSeekConnectionPreference::automatic;
    bool includeDeepSeekHistory = false;
    QStringList deepseekHomes;

    bool operator==(const HostConfiguration &) const = default;

    // The 18 JSON keys in declaration order.
    static const QStringList &keys();

    // Throws SystemError (decoding) on a wrong type or an unknown preference.
    static HostConfiguration decode(const QJsonObject &object);
    QJsonObject encode() const;

    // The default origin, a setting of the build.
    static QString officialRelayURL();
    // The origin in use: VELTRANO_ACCOUNT_ORIGIN when it is an accepted loopback origin, else the
    // default. Read once per process.
    static const QString &accountRelayURL();
    // The decision behind accountRelayURL(), from the variable's value if it is set.
    static QString resolveAccountRelayURL(const std::optional<QString> &override);
    static bool isLoopback(const std::optional<QString> &host);
    static const QString &accountKeychainService();
    static QString keychainService(const QString &relay);
    static QString defaultDeepSeekHome();
    QStringList approvedDeepSeekHomes() const;

    // Throws AppError unless `text` is an HTTPS root URL, or an HTTP one on a loopback host.
    static QUrl relayEndpoint(const QString &text);

    HostConfiguration validated() const;
    bool isManaged() const;
    bool canStart(const std::optional<QString> &accountID) const;
    DeviceIdentity ensureDeviceIdentity();
    HostConfiguration adoptingAccount(const QString &id, const QString &hostID,
                                      const QString &hostToken) const;
    void setDeepSeekConnection(DeepSeekConnectionPreference preference);
};

// A UUID in its 36-character text form, any case; nothing for anything else.
std::optional<QString> canonicalUuid(const QString &text);

} // namespace veltrano
