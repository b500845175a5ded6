/*
 * Holds the saved launch choices, picks a launch target from candidates and stores the choices as
 * JSON. selection tries several sources in turn. It first tries the preferred agent's targets,
 * taking its last-opened one if present and otherwise its first. Next comes the last-opened target
 * under any agent, and last the first target of each candidate. decode reads back what encode
 * writes and rejects the whole record when any field has the wrong type.
 */
#include "AgentLaunchPreferences.h"

#include "platform/JsonParser.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace veltrano {

using Selection = AgentLaunchPreferences::Selection;

Selection AgentLaunchPreferences::selection(const QList<Candidate> &candidates) const
{
    if (preferred) {
        for (const Candidate &candidate : candidates) {
            if (candidate.id != *preferred)
                continue;
            if (!candidate.targets.isEmpty()) {
                if (lastOpened && candidate.targets.contains(*lastOpened))
                    return Selection::open(*lastOpened);
                return Selection::open(candidate.targets.first());
            }
            // A preferred agent without targets, like one not among the candidates, falls through
            // to the later rules.
            break;
        }
    }
    if (lastOpened) {
        for (const Candidate &candidate : candidates) {
            if (candidate.targets.contains(*lastOpened))
                return Selection::open(*lastOpened);
        }
    }
    // Example: candidates A [a1, a2], B [b1] and C [] with nothing saved give choose [a1, b1]; B
    // alone would give open b1.
    QStringList firsts;
    for (const Candidate &candidate : candidates) {
        if (!candidate.targets.isEmpty())
            firsts.append(candidate.targets.first());
    }
    // The default Selection is unavailable with no ids.
    if (firsts.isEmpty())
        return {};
    if (firsts.size() == 1)
        return Selection::open(firsts.first());
    return Selection::choose(firsts);
}

std::optional<QString> AgentLaunchPreferences::startupTarget() const
{
    // An absent startup id counts as no target even when the flag is set.
    if (!hasStartupPreference || !startup || startup->startsWith(QLatin1String("codex.")))
        return std::nullopt;
    return startup;
}

void AgentLaunchPreferences::configureStartup(const std::optional<QString> &id)
{
    // Setting the flag even for an absent id records "start nothing" as a choice that was made.
    hasStartupPreference = true;
    startup = id;
}

QByteArray AgentLaunchPreferences::encode() const
{
    QJsonObject object{{QStringLiteral("hasStartupPreference"), hasStartupPreference}};
    if (preferred)
        object.insert(QStringLiteral("preferred"), *preferred);
    if (lastOpened)
        object.insert(QStringLiteral("lastOpened"), *lastOpened);
    if (startup)
        object.insert(QStringLiteral("startup"), *startup);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<AgentLaunchPreferences> AgentLaunchPreferences::decode(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue startupFlag = object.value(QStringLiteral("hasStartupPreference"));
    if (!startupFlag.isBool())
        return std::nullopt;
    bool wrongType = false;
    // Null reads as absent; any other type than a string fails the whole record.
    const auto text = [&object, &wrongType](const char *key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            wrongType = true;
            return std::nullopt;
        }
        return value.toString();
    };
    AgentLaunchPreferences preferences;
    preferences.hasStartupPreference = startupFlag.toBool();
    preferences.preferred = text("preferred");
    preferences.lastOpened = text("lastOpened");
    preferences.startup = text("startup");
    // All three fields are read before this check, so one badly typed field fails the record
    // wherever it appears.
    if (wrongType)
        return std::nullopt;
    return preferences;
}

} // namespace veltrano
