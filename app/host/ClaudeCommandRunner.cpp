/*
 * Runs one Claude Code command of the host script as a child process. run() builds the command
 * line from Host and the command, starts the child, waits up to deadlineOf(), and decodes its
 * output with ClaudeReadiness::decode. Each failure becomes an AppError whose text names the
 * command's verb. For an upgrade, the running child is exposed through m_upgradeProcess for the
 * length of the run so that terminateUpgrade() can end it; SlotGuard clears that pointer on every
 * exit path.
 */
#include "ClaudeCommandRunner.h"

#include "HostLogging.h"
#include "platform/Errors.h"
#include "platform/JsonParser.h"
#include "shared/AppError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace veltrano {

namespace {
using namespace std::chrono_literals;

// The reply is one short line; this only bounds what a broken script can make us keep.
constexpr qsizetype kReplyBytes = 1024 * 1024;

// Clears the upgrade slot on every way out of a run.
struct SlotGuard {
    ChildProcess **slot;
    // A null slot means the run was not an upgrade, so there is nothing to clear.
    ~SlotGuard()
    {
        if (slot)
            *slot = nullptr;
    }
};
} // namespace

std::optional<ClaudeReadiness> ClaudeReadiness::decode(const QByteArray &output)
{
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(output, &error);
    // A parse error or a top-level array or scalar both give none.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue status = object.value(QLatin1String("status"));
    const QJsonValue account = object.value(QLatin1String("account"));
    const QJsonValue plugin = object.value(QLatin1String("projectPlugin"));
    if (!status.isString() || !account.isString())
        return std::nullopt;
    ClaudeReadiness readiness{status.toString(), account.toString(), std::nullopt};
    // A number or object under "projectPlugin" rejects the whole reply; absent or null leaves
    // projectPlugin as none.
    if (plugin.isString())
        readiness.projectPlugin = plugin.toString();
    else if (!plugin.isUndefined() && !plugin.isNull())
        return std::nullopt;
    return readiness;
}

QString ClaudeCommandRunner::switchOf(ClaudeCommand command)
{
    switch (command) {
    case ClaudeCommand::status: return QStringLiteral("--status-claude");
    case ClaudeCommand::setup: return QStringLiteral("--setup-claude");
    case ClaudeCommand::upgrade: return QStringLiteral("--upgrade-claude");
    }
    Q_UNREACHABLE();
    return {};
}

QString ClaudeCommandRunner::verbOf(ClaudeCommand command)
{
    switch (command) {
    case ClaudeCommand::status: return QStringLiteral("检查");
    case ClaudeCommand::setup: return QStringLiteral("启用");
    case ClaudeCommand::upgrade: return QStringLiteral("更新");
    }
    Q_UNREACHABLE();
    return {};
}

Duration ClaudeCommandRunner::deadlineOf(ClaudeCommand command, bool withProject)
{
    // Status gets 20 s, or 35 s with a project; setup and upgrade get 125 s each.
    if (command == ClaudeCommand::status)
        return withProject ? Duration(35s) : Duration(20s);
    return 125s;
}

void ClaudeCommandRunner::terminateUpgrade()
{
    // When no upgrade is running this does nothing.
    if (m_upgradeProcess)
        m_upgradeProcess->end();
}

QCoro::Task<ClaudeReadiness> ClaudeCommandRunner::run(ClaudeCommand command, std::optional<QString> project,
                                                      Host host, std::stop_token token)
{
    const QString verb = verbOf(command);
    const Duration deadline = deadlineOf(command, project.has_value());
    ChildCommand child;
    child.program = host.node;
    child.arguments = {host.script, QStringLiteral("--config"), host.configuration, switchOf(command)};
    if (project)
        child.arguments << QStringLiteral("--claude-project") << *project;
    child.environment = std::move(host.environment);
    child.outputLimit = kReplyBytes;
    child.errorLimit = 0;
    // This is checked before any process exists, so an already stopped token starts nothing.
    if (token.stop_requested())
        throw Cancelled();

    // Declared before the guard: the slot is cleared before the child goes.
    ChildProcess process(m_clock);
    // Only an upgrade takes the slot, so a status or setup run never clears the pointer of an
    // upgrade running alongside it.
    SlotGuard guard{command == ClaudeCommand::upgrade ? &m_upgradeProcess : nullptr};
    if (guard.slot)
        m_upgradeProcess = &process;
    try {
        co_await process.start(std::move(child), token);
    } catch (const SystemError &) {
        throw AppError(QStringLiteral("无法运行 Claude Code ") + verb + QStringLiteral("命令。请重试。"));
    }
    qCDebug(hostLog, "claude %s started", qUtf8Printable(switchOf(command)));
    // finished() yields none when the deadline passes without an exit.
    const std::optional<ChildExit> exit = co_await process.finished(deadline, token);
    // A stop during the wait is reported as Cancelled before any time-out or exit status is looked
    // at.
    if (token.stop_requested())
        throw Cancelled();
    if (!exit)
        throw AppError(verb + QStringLiteral(" Claude Code 超时。请重试。"));
    // A non-zero status appears in the message, so exit status 2 shows as "（退出码 2）".
    if (!exit->succeeded())
        throw AppError(QStringLiteral("无法") + verb + QStringLiteral(" Claude Code（退出码 ") +
                       QString::number(exit->status()) +
                       QStringLiteral("）。请检查 Claude Code 命令后重试。"));
    // Only a successful exit reaches decoding; output that does not decode gives the
    // unreadable-reply error.
    const auto readiness = ClaudeReadiness::decode(exit->output);
    if (!readiness)
        throw AppError(QStringLiteral("无法读取 Claude Code 的状态。请重试。"));
    co_return *readiness;
}

} // namespace veltrano
