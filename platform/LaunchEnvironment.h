#pragma once

#include "Clock.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

// The user's session-wide environment, which applications started by the user manager inherit,
// kept by systemd --user. Each operation is one `systemctl --user` child (found on PATH) that the
// caller starts, waits for and bounds; what launchctl would print is then made from its output,
// so that callers keep their own time limits and byte caps.
class LaunchEnvironment {
public:
    enum class Operation { getenv, setenv, unsetenv };

    // What a reader of a whole `show-environment` listing takes: far more than any real session
    // environment holds. A longer listing is cut, and a cut listing must not be read as whole.
    static constexpr qsizetype listingLimit = 1024 * 1024;

    struct Invocation {
        Operation operation;
        QString name;
        QString program;
        QStringList arguments;
    };

    static Invocation getenv(const QString &name);
    static Invocation setenv(const QString &name, const QString &value);
    static Invocation unsetenv(const QString &name);

    // What launchctl prints for the operation, given everything the child printed on a zero
    // exit status: for getenv the value and a line feed, or nothing when the name is unset;
    // nothing for setenv and unsetenv.
    static QByteArray output(const Invocation &invocation, const QByteArray &childOutput);

    // The variables of a `show-environment` listing, each value unquoted; lines that do not
    // parse are left out.
    static QHash<QByteArray, QByteArray> parse(const QByteArray &listing);
    // One value as systemd prints it: plain, or quoted as $'…' (or "…" by older versions).
    static std::optional<QByteArray> unquote(QByteArrayView text);

    // The manager's whole environment, read within `limit`; none without a user manager.
    static QCoro::Task<std::optional<QHash<QByteArray, QByteArray>>>
    managerEnvironment(Clock &clock, Duration limit, std::stop_token token);
};

} // namespace veltrano
