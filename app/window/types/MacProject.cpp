#include "MacProject.h"

#include "platform/Errors.h"
#include "platform/JsonFields.h"
#include "platform/JsonWriter.h"

#include <QJsonArray>

namespace veltrano {

MacProject MacProject::decode(const QJsonObject &object)
{
    MacProject project;
    project.id = json::requiredString(object, QStringLiteral("id"));
    project.name = json::requiredString(object, QStringLiteral("name"));
    project.path = json::requiredString(object, QStringLiteral("path"));
    project.available = json::requiredBool(object, QStringLiteral("available"));
    return project;
}

QList<MacProject> MacProject::decodeList(const QByteArray &reply)
{
    const QString key = QStringLiteral("projects");
    const QJsonObject object = parseJsonObject(reply);
    const auto array = json::optionalArray(object, key);
    if (!array)
        json::failMissing(key);
    QList<MacProject> projects;
    for (const QJsonObject &element : json::objectList(*array, key))
        projects.append(decode(element));
    return projects;
}

} // namespace veltrano
