/*
 * Decodes status.json into HostStatus, with its agents, their DeepSeek profiles and the
 * controlling phone. Required strings throw through the json helpers. Optional members stay none
 * when absent, and lists keep "absent" (none) apart from "empty". recordList is shared by the
 * agent list and the profile list, and the byte overload parses before using the object overload.
 */
#include "HostStatus.h"

#include "platform/JsonFields.h"
#include "platform/JsonWriter.h"

namespace veltrano {

namespace {

template <typename Record>
std::optional<QList<Record>> recordList(const QJsonObject &object, const QString &key)
{
    // An absent array gives none rather than an empty list, so readers can tell "not reported"
    // from "reported empty".
    const auto array = json::optionalArray(object, key);
    if (!array)
        return std::nullopt;
    QList<Record> records;
    records.reserve(array->size());
    // Each element must be an object, decoded by the record's own decode. The first failure
    // propagates and discards the whole list.
    for (const QJsonObject &element : json::objectList(*array, key))
        records.append(Record::decode(element));
    return records;
}

} // namespace

QString DeepSeekProfileStatus::label() const
{
    // Three known status values have their own sentence. Any other value, including unknown ones,
    // falls back to the last sentence.
    if (status == QLatin1String("ready"))
        return QStringLiteral("已连接");
    if (status == QLatin1String("wakeable"))
        return QStringLiteral("可启动");
    if (status == QLatin1String("setup"))
        return QStringLiteral("待配置");
    return QStringLiteral("未连接");
}

DeepSeekProfileStatus DeepSeekProfileStatus::decode(const QJsonObject &object)
{
    // Designated initializers must follow declaration order, and each helper validates its own
    // member.
    return {
        .id = json::requiredString(object, QStringLiteral("id")),
        .status = json::requiredString(object, QStringLiteral("status")),
        .canCreate = json::optionalBool(object, QStringLiteral("canCreate")),
        .message = json::optionalString(object, QStringLiteral("message")),
        .installed = json::optionalBool(object, QStringLiteral("installed")),
        .reason = json::optionalString(object, QStringLiteral("reason")),
        .capability = json::optionalString(object, QStringLiteral("capability")),
    };
}

AgentStatus AgentStatus::decode(const QJsonObject &object)
{
    // profiles comes first only because it is the first declared member.
    return {
        .profiles = recordList<DeepSeekProfileStatus>(object, QStringLiteral("profiles")),
        .id = json::requiredString(object, QStringLiteral("id")),
        .name = json::requiredString(object, QStringLiteral("name")),
        .status = json::requiredString(object, QStringLiteral("status")),
        .message = json::optionalString(object, QStringLiteral("message")),
        .reason = json::optionalString(object, QStringLiteral("reason")),
    };
}

HostStatus::Controller HostStatus::Controller::decode(const QJsonObject &object)
{
    return {
        .id = json::requiredString(object, QStringLiteral("id")),
        .intentId = json::optionalString(object, QStringLiteral("intentId")),
    };
}

HostStatus HostStatus::decode(const QJsonObject &object)
{
    // controller and the home list start as none and are filled below, because each needs its own
    // presence check.
    HostStatus status{
        .state = json::requiredString(object, QStringLiteral("state")),
        .message = json::optionalString(object, QStringLiteral("message")),
        .agents = recordList<AgentStatus>(object, QStringLiteral("agents")),
        .controller = std::nullopt,
        .codexUrl = json::optionalString(object, QStringLiteral("codexUrl")),
        .codexLocalRuntime = json::optionalBool(object, QStringLiteral("codexLocalRuntime")),
        .codexHome = json::optionalString(object, QStringLiteral("codexHome")),
        .codexSocketPath = json::optionalString(object, QStringLiteral("codexSocketPath")),
        .codexConnectPath = json::optionalString(object, QStringLiteral("codexConnectPath")),
        .deepSeekConnectedDesktopHomes = std::nullopt,
    };
    // Present but not an object is handed to optionalObject's own check. When present,
    // Controller::decode needs an id.
    if (const auto controller = json::optionalObject(object, QStringLiteral("controller")))
        status.controller = Controller::decode(*controller);
    const QString homesKey = QStringLiteral("deepSeekConnectedDesktopHomes");
    // An absent key stays none, while an empty array gives an empty list of connected homes.
    if (const auto homes = json::optionalArray(object, homesKey))
        status.deepSeekConnectedDesktopHomes = json::stringList(*homes, homesKey);
    return status;
}

HostStatus HostStatus::decode(const QByteArray &bytes)
{
    // Parses the bytes, then applies the same rules as the object overload.
    return decode(parseJsonObject(bytes));
}

} // namespace veltrano
