#include "ProjectCommand.h"

namespace veltrano {

namespace {
// The folder's path as a file system path: no trailing "/" except for the root itself.
QString folderPath(const QUrl &folder)
{
    QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.path(QUrl::FullyDecoded);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
} // namespace

ProjectCommand ProjectCommand::add(QUrl folder)
{
    ProjectCommand command(Kind::add);
    command.m_folder = std::move(folder);
    return command;
}

ProjectCommand ProjectCommand::remove(QString projectId)
{
    ProjectCommand command(Kind::remove);
    command.m_projectId = std::move(projectId);
    return command;
}

ProjectCommand ProjectCommand::list()
{
    return ProjectCommand(Kind::list);
}

QStringList ProjectCommand::arguments() const
{
    switch (m_kind) {
    case Kind::add: return {QStringLiteral("add"), folderPath(m_folder)};
    case Kind::remove: return {QStringLiteral("remove"), m_projectId};
    case Kind::list: return {QStringLiteral("list")};
    }
    return {};
}

} // namespace veltrano
