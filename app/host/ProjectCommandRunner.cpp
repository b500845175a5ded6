#include "ProjectCommandRunner.h"

#include "platform/ChildProcess.h"
#include "shared/AppError.h"

namespace veltrano {

namespace {
// A list of folders: far below this, which only bounds what a broken script can make us keep.
constexpr qsizetype kReplyBytes = 16 * 1024 * 1024;
constexpr qsizetype kMessageBytes = 64 * 1024;
// A background request: it must not compete with the user's foreground work.
constexpr int kBackgroundNiceness = 10;
} // namespace

QCoro::Task<QList<MacProject>> runProjectCommand(Clock &clock, ProjectCommand command, QString node,
                                                 QString script, QString configuration,
                                                 QProcessEnvironment environment, std::stop_token token)
{
    ChildCommand child;
    child.program = std::move(node);
    child.arguments = QStringList{std::move(script), QStringLiteral("--config"), std::move(configuration)} +
                      command.arguments();
    child.environment = std::move(environment);
    child.niceness = kBackgroundNiceness;
    child.outputLimit = kReplyBytes;
    child.errorLimit = kMessageBytes;
    ChildProcess process(clock);
    co_await process.start(std::move(child), token);
    const ChildExit exit = co_await process.finished(token);
    if (!exit.succeeded()) {
        QString message = QString::fromUtf8(exit.error).trimmed();
        if (message.isEmpty())
            message = QStringLiteral("无法更新项目列表。");
        throw AppError(message);
    }
    co_return MacProject::decodeList(exit.output);
}

} // namespace veltrano
