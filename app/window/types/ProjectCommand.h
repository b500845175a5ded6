#pragma once

#include "MacProject.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QProcessEnvironment>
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

    // Runs `node` with the script, "--config", the configuration file and this request, with
    // exactly `environment`, and answers the complete project list after the request. Throws the
    // launch's SystemError, an AppError with the script's message on a non-zero exit, or a
    // decoding SystemError when the reply does not decode. No time limit: it ends with the child.
    QCoro::Task<QList<MacProject>> run(QString node, QString script, QString configuration,
                                       QProcessEnvironment environment) const;

private:
    explicit ProjectCommand(Kind kind) : m_kind(kind) {}

    QStringList arguments() const;

    Kind m_kind;
    QUrl m_folder;
    QString m_projectId;
};

} // namespace veltrano
