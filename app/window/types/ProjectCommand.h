#pragma once

#include "MacProject.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace veltrano {

// One request to the host service's project command: list, add a folder, or remove a project.
class ProjectCommand {
public:
    enum class Kind { add, remove, list };

    static ProjectCommand add(QUrl folder);
    static ProjectCommand remove(QString projectId);
    static ProjectCommand list();

    Kind kind() const { return m_kind; }
    bool operator==(const ProjectCommand &) const = default;

    // The request's tail of the script's command line.
    QStringList arguments() const;

private:
    explicit ProjectCommand(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QUrl m_folder;
    QString m_projectId;
};

} // namespace veltrano
