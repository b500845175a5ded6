#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

namespace veltrano {

class Bundle;

// What Veltrano and VeltranoCodexLogin agree on about the Codex endpoint variable: its name, the
// two login files, the decision whether to take or release the variable, and the endpoint rule.
namespace CodexLoginState {

inline const QString variable = QStringLiteral("CODEX_APP_SERVER_WS_URL");
inline const QString plistName = QStringLiteral("com.veltrano.macos.codex-login.plist");
inline const QString helperName = QStringLiteral("VeltranoCodexLogin");
inline const QString desktopSwitch = QStringLiteral("VeltranoCodexDesktopHandoffEnabled");

// The outcome of one pass of the login agent.
enum class State {
    prepared,
    disabled,
    missingDesktop,
    desktopUnverified,
    unsupportedDesktop,
    customProfile,
    conflict,
    unavailable,
};

QString toString(State state);
// Exact, case-sensitive; anything else is none.
std::optional<State> stateFromString(const QString &text);

// Who set the variable, and to what.
struct Ownership {
    QString session;
    QString value;

    bool operator==(const Ownership &) const = default;

    // {"session":…,"value":…}, compact, "/" escaped.
    QByteArray encode() const;
    // Throws SystemError (decoding) when a member is missing or not a string.
    static Ownership decode(const QByteArray &bytes);
};

// The recorded outcome of a pass in one login session.
struct Result {
    QString session;
    State state = State::unavailable;

    bool operator==(const Result &) const = default;

    QByteArray encode() const;
    // Throws SystemError (decoding) when a member is missing, not a string, or the state unknown.
    static Result decode(const QByteArray &bytes);
};

enum class Change {
    set,
    unset,
    keep,
    conflict,
};

// Whether to take, release, leave or refuse the variable. A session releases only what it set
// itself and what nobody has changed since; it never overwrites a value it finds.
Change change(const std::optional<QString> &current, const std::optional<QString> &expected,
              const std::optional<Ownership> &owned, const QString &session);

// The value from what `launchctl getenv NAME` printed: nothing for no output, else the text
// without one final line feed.
std::optional<QString> environmentValue(const QByteArray &output);

// "ws+unix://localhost<socket>:/" when the socket is the control socket under `codexHome` and its
// path fits a socket address and the URL's character set.
std::optional<QString> endpoint(const QString &socketPath, const QString &codexHome);

// Only the one pinned Codex desktop build qualifies.
bool supportsDesktop(const std::optional<QString> &version, const std::optional<QString> &build);

// The Boolean under `desktopSwitch` in the bundle's Info.plist; false otherwise.
bool allowsDesktop(const Bundle &bundle);

// "<boot id>:<login session id>" of the graphical session this process runs in, read anew on
// every call; none outside a graphical session.
QCoro::Task<std::optional<QString>> guiSession(std::stop_token token = {});

} // namespace CodexLoginState
} // namespace veltrano
