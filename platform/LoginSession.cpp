/*
 * Works out a name for the user's graphical login session by joining the kernel's boot id with the
 * logind session id that `loginctl` reports. guiSession reads the boot id file, then awaits
 * graphicalSessionId, which asks `loginctl` first for the user's Display session and then for that
 * session's Type. composeGuiSession checks and joins the two pieces.
 */
#include "LoginSession.h"

#include "ChildProcess.h"

#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

namespace veltrano::LoginSession {

namespace {

using namespace std::chrono_literals;

// Time allowed for each `loginctl` run; a run that exceeds it yields none.
constexpr Duration kLoginctlLimit = 3s;
constexpr qsizetype kBootIdBytes = 37;

// One property of loginctl's answer, or none when it fails, hangs or prints nothing.
QCoro::Task<std::optional<QString>> loginctlValue(QStringList arguments, std::stop_token token)
{
    // A failed or timed-out run gives an empty optional, which becomes none here.
    const auto output = co_await runShortCommand(SystemClock::instance(), QStringLiteral("loginctl"),
                                                 std::move(arguments), kLoginctlLimit, std::move(token), 256);
    if (!output)
        co_return std::nullopt;
    const QString value = QString::fromUtf8(*output).trimmed();
    if (value.isEmpty())
        co_return std::nullopt;
    co_return value;
}

} // namespace

std::optional<QString> composeGuiSession(const QByteArray &bootId, const std::optional<QString> &sessionId)
{
    if (bootId.size() != kBootIdBytes || !sessionId || sessionId->isEmpty())
        return std::nullopt;
    // first(36) drops the trailing line feed, so a 37-byte id plus session "2" gives the 36
    // characters, a colon, and "2".
    return QString::fromUtf8(bootId.first(36)) + QLatin1Char(':') + *sessionId;
}

QCoro::Task<std::optional<QString>> graphicalSessionId(std::stop_token token)
{
    QStringList user;
    user << QStringLiteral("show-user") << QString::number(::getuid()) << QStringLiteral("--property=Display")
         << QStringLiteral("--value");
    // The token is copied, not moved, because the second query needs it too.
    const auto id = co_await loginctlValue(std::move(user), token);
    // logind ids are short words; anything else is not passed on as an argument
    static const QRegularExpression idPattern(QStringLiteral("\\A[A-Za-z0-9_]{1,64}\\z"));
    if (!id || !idPattern.match(*id).hasMatch())
        co_return std::nullopt;
    QStringList session;
    session << QStringLiteral("show-session") << *id << QStringLiteral("--property=Type")
            << QStringLiteral("--value");
    const auto type = co_await loginctlValue(std::move(session), token);
    // A missing type is an empty optional, which compares unequal to both strings, so it is
    // refused as well.
    if (type != QStringLiteral("x11") && type != QStringLiteral("wayland"))
        co_return std::nullopt;
    co_return id;
}

QCoro::Task<std::optional<QString>> guiSession(std::stop_token token)
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    // Asking for 38 bytes lets a longer file show up as 38 bytes and be refused, instead of being
    // cut to a plausible 37.
    const QByteArray bootId = file.read(kBootIdBytes + 1);
    if (bootId.size() != kBootIdBytes)
        co_return std::nullopt;
    co_return composeGuiSession(bootId, co_await graphicalSessionId(std::move(token)));
}

} // namespace veltrano::LoginSession
