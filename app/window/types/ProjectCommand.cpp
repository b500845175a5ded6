#include "ProjectCommand.h"

#include "platform/Errors.h"
#include "shared/AppError.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>

namespace veltrano {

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
    case Kind::add:
        return {QStringLiteral("add"),
                m_folder.isLocalFile() ? m_folder.toLocalFile() : m_folder.path(QUrl::FullyDecoded)};
    case Kind::remove: return {QStringLiteral("remove"), m_projectId};
    case Kind::list: return {QStringLiteral("list")};
    }
    return {};
}

QCoro::Task<QList<MacProject>> ProjectCommand::run(QString node, QString script, QString configuration,
                                                   QProcessEnvironment environment) const
{
    QProcess process;
    process.setProgram(node);
    process.setArguments(QStringList{script, QStringLiteral("--config"), configuration} + arguments());
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A background request: it must not compete with the user's foreground work.
    process.setChildProcessModifier([] { ::setpriority(PRIO_PROCESS, 0, 10); });
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        throw SystemError(QStringLiteral("process"), int(process.error()),
                          QStringLiteral("无法启动 %1。").arg(QFileInfo(node).fileName()));
    }
    // A child that ends at once may already be reaped by the start-up wait.
    if (process.state() != QProcess::NotRunning)
        co_await qCoro(&process, &QProcess::finished);
    // Both channels are buffered by QProcess while the child runs, whatever their size.
    const int exitCode = process.exitCode();
    const QProcess::ExitStatus exitStatus = process.exitStatus();
    const QByteArray output = process.readAllStandardOutput();
    const QByteArray errors = process.readAllStandardError();
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        QString message = QString::fromUtf8(errors).trimmed();
        if (message.isEmpty())
            message = QStringLiteral("无法更新项目列表。");
        throw AppError(message);
    }
    co_return MacProject::decodeList(output);
}

} // namespace veltrano
