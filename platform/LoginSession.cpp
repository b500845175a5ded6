#include "LoginSession.h"

#include "ChildProcess.h"

#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

namespace veltrano::LoginSession {

namespace {

constexpr int kLoginctlTimeoutMs = 3000;
constexpr qsizetype kBootIdBytes = 37;

// One property of loginctl's answer, or none when it fails, hangs or prints nothing.
std::optional<QString> loginctlValue(const QStringList &arguments)
{
    const auto output = runShortCommand(QStringLiteral("loginctl"), arguments, kLoginctlTimeoutMs);
    if (!output)
        return std::nullopt;
    const QString value = QString::fromUtf8(output->left(256)).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<QString> composeGuiSession(const QByteArray &bootId, const std::optional<QString> &sessionId)
{
    if (bootId.size() != kBootIdBytes || !sessionId || sessionId->isEmpty())
        return std::nullopt;
    return QString::fromUtf8(bootId.first(36)) + QLatin1Char(':') + *sessionId;
}

std::optional<QString> graphicalSessionId()
{
    const auto id = loginctlValue({QStringLiteral("show-user"), QString::number(::getuid()),
                                   QStringLiteral("--property=Display"), QStringLiteral("--value")});
    // logind ids are short words; anything else is not passed on as an argument
    static const QRegularExpression idPattern(QStringLiteral("\\A[A-Za-z0-9_]{1,64}\\z"));
    if (!id || !idPattern.match(*id).hasMatch())
        return std::nullopt;
    const auto type = loginctlValue({QStringLiteral("show-session"), *id, QStringLiteral("--property=Type"),
                                     QStringLiteral("--value")});
    if (type != QStringLiteral("x11") && type != QStringLiteral("wayland"))
        return std::nullopt;
    return id;
}

std::optional<QString> guiSession()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bootId = file.read(kBootIdBytes + 1);
    if (bootId.size() != kBootIdBytes)
        return std::nullopt;
    return composeGuiSession(bootId, graphicalSessionId());
}

} // namespace veltrano::LoginSession
