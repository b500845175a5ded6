/*
 * Decodes the account's device lists: hosts and phones, each with an optional controller. It also
 * answers which controller is driving a given host, and converts roles to and from text. decode
 * requires both lists. controller only searches hosts, never phones.
 */
#include "MacAccountDevices.h"

#include "platform/JsonFields.h"

namespace veltrano {

namespace {

QList<MacAccountDevices::Device> requiredDevices(const QJsonObject &object, const QString &key)
{
    // A missing key is passed to json::failMissing rather than producing an empty list. An empty
    // array that is present yields an empty list.
    const auto array = json::optionalArray(object, key);
    if (!array)
        json::failMissing(key);
    QList<MacAccountDevices::Device> devices;
    for (const QJsonObject &entry : json::objectList(*array, key))
        devices.append(MacAccountDevices::Device::decode(entry));
    return devices;
}

} // namespace

MacAccountDevices::Controller MacAccountDevices::Controller::decode(const QJsonObject &object)
{
    Controller controller;
    controller.id = json::requiredString(object, QStringLiteral("id"));
    controller.name = json::requiredString(object, QStringLiteral("name"));
    controller.intentId = json::optionalString(object, QStringLiteral("intentId"));
    return controller;
}

MacAccountDevices::Device MacAccountDevices::Device::decode(const QJsonObject &object)
{
    Device device;
    device.id = json::requiredString(object, QStringLiteral("id"));
    device.name = json::requiredString(object, QStringLiteral("name"));
    device.online = json::optionalBool(object, QStringLiteral("online"));
    device.platform = json::optionalString(object, QStringLiteral("platform"));
    // "controller" is optional; when it is absent, the device keeps no controller.
    if (const auto controller = json::optionalObject(object, QStringLiteral("controller")))
        device.controller = Controller::decode(*controller);
    return device;
}

std::optional<MacAccountDevices::Controller>
MacAccountDevices::controller(const std::optional<QString> &hostID, bool serviceOnline) const
{
    // With no host id, or with the service offline, there is no controller, whatever the lists
    // say.
    if (!hostID || !serviceOnline)
        return std::nullopt;
    for (const Device &host : hosts) {
        if (host.id != *hostID)
            continue;
        // online must be exactly true; an absent online value counts as offline. Only the first
        // host with a matching id is considered. For example, hosts A (online, controller X) and
        // B, asked for "A", give X.
        if (host.online != true)
            return std::nullopt;
        return host.controller;
    }
    return std::nullopt;
}

MacAccountDevices MacAccountDevices::decode(const QJsonObject &object)
{
    MacAccountDevices devices;
    devices.hosts = requiredDevices(object, QStringLiteral("hosts"));
    devices.phones = requiredDevices(object, QStringLiteral("phones"));
    return devices;
}

QString toString(MacAccountDevices::Role role)
{
    switch (role) {
    case MacAccountDevices::Role::host: return QStringLiteral("host");
    case MacAccountDevices::Role::phone: return QStringLiteral("phone");
    }
    // Reached only for a value outside the enumerators, and yields an empty string.
    return {};
}

std::optional<MacAccountDevices::Role> macAccountRoleFromString(const QString &text)
{
    // Text matching none of the roles gives nullopt. The match is exact and case-sensitive.
    for (const auto role : allMacAccountRoles) {
        if (toString(role) == text)
            return role;
    }
    return std::nullopt;
}

} // namespace veltrano
