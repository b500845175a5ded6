/*
 * Builds systemctl --user commands that read, set or unset variables of the service manager's
 * environment, and turns their listing output into values. Listing values may be bare, in double
 * quotes, or in $'…' ANSI-C quoting; unquote picks the decoder by the opening characters. output
 * picks one variable from a show-environment listing, while managerEnvironment runs the listing
 * itself and parses every line into a map.
 */
#include "LaunchEnvironment.h"

#include "ChildProcess.h"

namespace veltrano {

namespace {

const QString kSystemctl = QStringLiteral("systemctl");

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendCodePoint(QByteArray &out, char32_t code)
{
    out += QString::fromUcs4(&code, 1).toUtf8();
}

// The body of $'…', ANSI-C escapes undone.
std::optional<QByteArray> unquoteAnsiC(QByteArrayView body)
{
    QByteArray out;
    out.reserve(body.size());
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\'')
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= body.size())
            return std::nullopt;
        const char e = body[i];
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'e':
        case 'E': out += '\x1b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\':
        case '\'':
        case '"':
        case '?': out += e; break;
        case 'x':
        case 'u':
        case 'U': {
            const int maximum = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            char32_t value = 0;
            int digits = 0;
            while (digits < maximum && i + 1 < body.size() && hexDigit(body[i + 1]) >= 0) {
                value = value * 16 + char32_t(hexDigit(body[++i]));
                ++digits;
            }
            if (digits == 0)
                return std::nullopt;
            if (e == 'x')
                out += char(value);
            else
                appendCodePoint(out, value);
            break;
        }
        default:
            // Up to three octal digits, kept to the low byte: \101 gives 'A', and \777 (511) gives
            // 0xFF.
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                for (int digits = 1;
                     digits < 3 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++digits)
                    value = value * 8 + (body[++i] - '0');
                out += char(value & 0xff);
            } else {
                return std::nullopt;
            }
        }
    }
    return out;
}

// A backslash keeps the next character literally, so \" gives a quote; an unescaped quote or a
// trailing backslash gives nullopt.
std::optional<QByteArray> unquoteDouble(QByteArrayView body)
{
    QByteArray out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '"')
            return std::nullopt;
        if (c == '\\') {
            if (++i >= body.size())
                return std::nullopt;
            c = body[i];
        }
        out += c;
    }
    return out;
}

} // namespace

LaunchEnvironment::Invocation LaunchEnvironment::getenv(const QString &name)
{
    // show-environment lists every variable; output later picks out the one named.
    return {
        Operation::getenv, name, kSystemctl, {QStringLiteral("--user"), QStringLiteral("show-environment")}};
}

LaunchEnvironment::Invocation LaunchEnvironment::setenv(const QString &name, const QString &value)
{
    return {Operation::setenv,
            name,
            kSystemctl,
            {QStringLiteral("--user"), QStringLiteral("set-environment"), name + QLatin1Char('=') + value}};
}

LaunchEnvironment::Invocation LaunchEnvironment::unsetenv(const QString &name)
{
    return {Operation::unsetenv,
            name,
            kSystemctl,
            {QStringLiteral("--user"), QStringLiteral("unset-environment"), name}};
}

std::optional<QByteArray> LaunchEnvironment::unquote(QByteArrayView text)
{
    if (text.startsWith("$'")) {
        // The size checks stop a lone "$'" or a single '"' from matching both the opening and the
        // closing quote, which would leave a negative-length body.
        if (text.size() < 3 || !text.endsWith('\''))
            return std::nullopt;
        return unquoteAnsiC(text.sliced(2, text.size() - 3));
    }
    if (text.startsWith('"')) {
        if (text.size() < 2 || !text.endsWith('"'))
            return std::nullopt;
        return unquoteDouble(text.sliced(1, text.size() - 2));
    }
    // Unquoted text is taken as it stands, with no escapes undone.
    return text.toByteArray();
}

QHash<QByteArray, QByteArray> LaunchEnvironment::parse(const QByteArray &listing)
{
    QHash<QByteArray, QByteArray> variables;
    for (const QByteArray &line : listing.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // Skips lines with no '=' or an empty name. A value that cannot be unquoted drops the
        // line, and when a name repeats, the later line replaces the earlier one in the hash.
        if (equals <= 0)
            continue;
        if (const auto value = unquote(QByteArrayView(line).sliced(equals + 1)))
            variables.insert(line.left(equals), *value);
    }
    return variables;
}

QByteArray LaunchEnvironment::output(const Invocation &invocation, const QByteArray &childOutput)
{
    // Only a listing has output; set and unset yield empty bytes.
    if (invocation.operation != Operation::getenv)
        return {};
    const QByteArray prefix = invocation.name.toUtf8() + '=';
    for (const QByteArray &line : childOutput.split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        // A value we cannot unquote is still a value: answering "unset" would let a caller
        // overwrite something it did not set.
        const QByteArrayView text = QByteArrayView(line).sliced(prefix.size());
        // A line FOO="a b" for name FOO gives "a b" followed by a line feed. An absent name gives
        // empty bytes and no line feed.
        return unquote(text).value_or(text.toByteArray()) + '\n';
    }
    return {};
}

QCoro::Task<std::optional<QHash<QByteArray, QByteArray>>>
LaunchEnvironment::managerEnvironment(Clock &clock, Duration limit, std::stop_token token)
{
    // The empty name only serves to build the show-environment command; the name is never read
    // here.
    const Invocation invocation = getenv(QString());
    const auto listing = co_await runShortCommand(clock, invocation.program, invocation.arguments, limit,
                                                  std::move(token), listingLimit);
    // A command that fails or times out gives nullopt, which differs from an empty environment.
    if (!listing)
        co_return std::nullopt;
    co_return parse(*listing);
}

} // namespace veltrano
