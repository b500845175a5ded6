/*
 * Works out the name this machine registers under. systemHostName prefers PRETTY_HOSTNAME from
 * /etc/machine-info, found by prettyHostName and unquoted by a shell-style unescaper, over the
 * system host name; deviceName trims a given name and cuts it to 64 user-perceived characters.
 */
#include "DeviceName.h"

#include <QFile>
#include <QList>
#include <QSysInfo>
#include <QTextBoundaryFinder>

namespace veltrano {

namespace {

constexpr int kMaxNameCharacters = 64;

// Undoes the shell-style quoting of an environment-file value: single quotes verbatim, double
// quotes and bare text with backslash escapes.
QString unquoted(const QString &value)
{
    QString text;
    QChar quote;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // Example: "Ann\"s Mac" becomes Ann"s Mac. Inside single quotes a backslash stays literal,
        // an unclosed quote runs to the end, and a trailing lone backslash is kept.
        if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
            quote = c;
        } else if (!quote.isNull() && c == quote) {
            quote = QChar();
        } else if (c == QLatin1Char('\\') && quote != QLatin1Char('\'') && i + 1 < value.size()) {
            text += value.at(++i);
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

QString deviceName(const std::optional<QString> &localizedName)
{
    const QString name = localizedName.value_or(QString()).trimmed();
    if (name.isEmpty())
        return QStringLiteral("Mac");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    int count = 0;
    // The count reaches 64 at the end of the 64th grapheme, so a 70-grapheme name keeps its first
    // 64; shorter names fall through whole.
    while (graphemes.toNextBoundary() >= 0) {
        if (++count == kMaxNameCharacters)
            return name.left(graphemes.position());
    }
    return name;
}

std::optional<QString> prettyHostName(const QByteArray &machineInfo)
{
    const QList<QByteArray> lines = machineInfo.split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
            continue;
        const QString value = unquoted(line.mid(int(qstrlen("PRETTY_HOSTNAME=")))).trimmed();
        // An empty value is skipped and later lines are still searched; the first non-empty one
        // wins.
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

std::optional<QString> systemHostName()
{
    QFile file(QStringLiteral("/etc/machine-info"));
    if (file.open(QIODevice::ReadOnly)) {
        if (auto pretty = prettyHostName(file.read(64 * 1024)))
            return pretty;
    }
    const QString host = QSysInfo::machineHostName().trimmed();
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

} // namespace veltrano
