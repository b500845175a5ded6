#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

// One DeepSeek Harness profile's entry in an agent's status.
struct DeepSeekProfileStatus {
    QString id;
    QString status;
    std::optional<bool> canCreate;
    std::optional<QString> message;
    std::optional<bool> installed;
    std::optional<QString> reason;
    std::optional<QString> capability;

    bool operator==(const DeepSeekProfileStatus &) const = default;

    // The user-visible state name.
    QString label() const;
    static DeepSeekProfileStatus decode(const QJsonObject &object);
};

// One agent's entry in the status file.
struct AgentStatus {
    std::optional<QList<DeepSeekProfileStatus>> profiles;
    QString id;
    QString name;
    QString status;
    std::optional<QString> message;
    std::optional<QString> reason;

    bool operator==(const AgentStatus &) const = default;

    static AgentStatus decode(const QJsonObject &object);
};

// status.json, which the host service rewrites and the application only reads.
struct HostStatus {
    // The phone that currently controls this Mac.
    struct Controller {
        QString id;
        std::optional<QString> intentId;

        bool operator==(const Controller &) const = default;

        static Controller decode(const QJsonObject &object);
    };

    QString state;
    std::optional<QString> message;
    std::optional<QList<AgentStatus>> agents;
    std::optional<Controller> controller;
    std::optional<QString> codexUrl;
    std::optional<bool> codexLocalRuntime;
    std::optional<QString> codexHome;
    std::optional<QString> codexSocketPath;
    std::optional<QString> codexConnectPath;
    std::optional<QStringList> deepSeekConnectedDesktopHomes;

    bool operator==(const HostStatus &) const = default;

    // Throws SystemError (decoding) when any part of the file does not fit.
    static HostStatus decode(const QJsonObject &object);
    static HostStatus decode(const QByteArray &bytes);
};

} // namespace veltrano
