/*
 * Holds the rules of the Codex login state: the names of its states, the JSON forms of the
 * ownership and result records, and the decision whether to set, keep or unset the endpoint
 * variable. It also derives the endpoint from the control socket path and judges whether a desktop
 * build is supported or allowed. Apart from guiSession, which forwards to LoginSession, these
 * functions read only their arguments and the bundle passed in.
 */
#include "CodexLoginState.h"

#include "platform/Bundle.h"
#include "platform/Errors.h"
#include "platform/JsonFields.h"
#include "platform/JsonWriter.h"
#include "platform/LoginSession.h"

#include <QJsonObject>

#include <array>

namespace veltrano::CodexLoginState {

namespace {

struct StateName {
    State state;
    const char *name;
};

// toString and stateFromString both scan this one table.
constexpr std::array<StateName, 8> kStateNames{{
    {State::prepared, "prepared"},
    {State::disabled, "disabled"},
    {State::missingDesktop, "missingDesktop"},
    {State::desktopUnverified, "desktopUnverified"},
    {State::unsupportedDesktop, "unsupportedDesktop"},
    {State::customProfile, "customProfile"},
    {State::conflict, "conflict"},
    {State::unavailable, "unavailable"},
}};

// The socket path must also fit sun_path of the other platform's socket address (104 bytes).
constexpr qsizetype kMaximumSocketPathBytes = 103;

bool isEndpointCharacter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'/' ||
           c == U'.' || c == U'_' || c == U'~' || c == U'-';
}

} // namespace

QString toString(State state)
{
    for (const auto &entry : kStateNames) {
        if (entry.state == state)
            return QString::fromLatin1(entry.name);
    }
    // A state missing from the table is written as unavailable.
    return QStringLiteral("unavailable");
}

std::optional<State> stateFromString(const QString &text)
{
    for (const auto &entry : kStateNames) {
        // Matching is exact and case-sensitive; unknown text gives none.
        if (text == QLatin1String(entry.name))
            return entry.state;
    }
    return std::nullopt;
}

QByteArray Ownership::encode() const
{
    return writeJson(QJsonObject{{QStringLiteral("session"), session}, {QStringLiteral("value"), value}},
                     JsonLayout::compact);
}

Ownership Ownership::decode(const QByteArray &bytes)
{
    const QJsonObject object = parseJsonObject(bytes);
    return Ownership{json::requiredString(object, QStringLiteral("session")),
                     json::requiredString(object, QStringLiteral("value"))};
}

QByteArray Result::encode() const
{
    return writeJson(
        QJsonObject{{QStringLiteral("session"), session}, {QStringLiteral("state"), toString(state)}},
        JsonLayout::compact);
}

Result Result::decode(const QByteArray &bytes)
{
    const QJsonObject object = parseJsonObject(bytes);
    const QString session = json::requiredString(object, QStringLiteral("session"));
    const auto state = stateFromString(json::requiredString(object, QStringLiteral("state")));
    // An unrecognised state name is a decoding error rather than a default state.
    if (!state)
        throw SystemError::decoding(QStringLiteral("Codex 登录状态文件中的状态无法识别。"));
    return Result{session, *state};
}

Change change(const std::optional<QString> &current, const std::optional<QString> &expected,
              const std::optional<Ownership> &owned, const QString &session)
{
    // With an expected value, an absent current gives set, an equal one keep and a different one
    // conflict. Without one, the result is unset only when this session owns the variable and it
    // still holds the owned value; every other case keeps it.
    if (expected) {
        if (!current)
            return Change::set;
        return *current == *expected ? Change::keep : Change::conflict;
    }
    if (!owned || owned->session != session || !current)
        return Change::keep;
    return *current == owned->value ? Change::unset : Change::keep;
}

std::optional<QString> environmentValue(const QByteArray &output)
{
    // Empty output means the variable is unset; one trailing newline is stripped, so "x\n" gives
    // "x".
    if (output.isEmpty())
        return std::nullopt;
    QByteArrayView text(output);
    if (text.endsWith('\n'))
        text.chop(1);
    return QString::fromUtf8(text);
}

std::optional<QString> endpoint(const QString &socketPath, const QString &codexHome)
{
    const QString expected = codexHome + QStringLiteral("/app-server-control/app-server-control.sock");
    if (socketPath != expected || !socketPath.startsWith(QLatin1Char('/')))
        return std::nullopt;
    if (socketPath.toUtf8().size() > kMaximumSocketPathBytes)
        return std::nullopt;
    for (const char32_t c : socketPath.toUcs4()) {
        if (!isEndpointCharacter(c))
            return std::nullopt;
    }
    return QStringLiteral("ws+unix://localhost") + socketPath + QStringLiteral(":/");
}

bool supportsDesktop(const std::optional<QString> &version, const std::optional<QString> &build)
{
    // Both strings must be present and equal the single supported version and build.
    return version == QStringLiteral("26.1201.41126") && build == QStringLiteral("33981");
}

bool allowsDesktop(const Bundle &bundle)
{
    // Only a boolean true enables desktop support; a string or a number does not count, even one
    // that reads as true.
    const QVariant value = bundle.infoValue(desktopSwitch);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QCoro::Task<std::optional<QString>> guiSession(std::stop_token token)
{
    return LoginSession::guiSession(std::move(token));
}

} // namespace veltrano::CodexLoginState
