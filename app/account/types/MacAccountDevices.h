#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace veltrano {

// The account's host and phone devices, as GET "devices" returns them.
struct MacAccountDevices {
    enum class Role { host, phone };

    // A phone in control of a host.
    struct Controller {
        QString id;
        QString name;
        std::optional<QString> intentId;

        bool operator==(const Controller &) const = default;
        static Controller decode(const QJsonObject &object);
    };

    struct Device {
        QString id;
        QString name;
        std::optional<bool> online;
        std::optional<QString> platform;
        std::optional<Controller> controller;

        bool operator==(const Device &) const = default;
        static Device decode(const QJsonObject &object);
    };

    QList<Device> hosts;
    QList<Device> phones;

    bool operator==(const MacAccountDevices &) const = default;

    // The phone controlling the host `hostID`, when the service is online and the list shows that
    // host online; the first host with that id counts.
    std::optional<Controller> controller(const std::optional<QString> &hostID, bool serviceOnline) const;

    // Throws SystemError (decoding) when "hosts" or "phones" is missing, or any device is malformed.
    static MacAccountDevices decode(const QJsonObject &object);
};

inline constexpr std::array<MacAccountDevices::Role, 2> allMacAccountRoles{MacAccountDevices::Role::host,
                                                                           MacAccountDevices::Role::phone};

QString toString(MacAccountDevices::Role role);
std::optional<MacAccountDevices::Role> macAccountRoleFromString(const QString &text);

} // namespace veltrano
