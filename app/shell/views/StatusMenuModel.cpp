/*
 * Builds what the tray item shows from the connection, the pause flag and two optional messages.
 * The launcher's error is preferred over the host's problem. The error title is the message's
 * first non-empty line, cut at 28 graphemes with "…" appended, and the tooltip keeps the whole
 * message. The accessibility label prefixes the state title. Because the model has defaulted
 * equality, callers can compare a new model with the last one shown.
 */
#include "StatusMenuModel.h"

#include <QTextBoundaryFinder>

namespace veltrano {

namespace {

// Counted in graphemes, not UTF-16 units.
constexpr int kTitleCharacters = 28;

// Besides LF and CR, this also counts VT, FF, NEL and the Unicode line and paragraph separators. A
// CRLF counts as two breaks, and the empty segment between them is skipped.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:   // line feed
    case 0x0B:   // vertical tab
    case 0x0C:   // form feed
    case 0x0D:   // carriage return
    case 0x85:   // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default: return false;
    }
}

// Empty segments are skipped, so "\r\n\nDisk full\nretry" yields "Disk full". A line of spaces is
// not empty and is returned as it is.
QString firstLine(const QString &message)
{
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = start;
        while (end < message.size() && !isLineBreak(message[end]))
            ++end;
        if (end > start)
            return message.mid(start, end - start);
        start = end + 1;
    }
    return {};
}

// The first `count` user-perceived characters, or none when `text` has no more than `count`.
std::optional<QString> graphemePrefix(const QString &text, int count)
{
    // Each toNextBoundary step passes one grapheme. For 30 graphemes, the 28th boundary lies
    // before the end and the first 28 are returned. For exactly 28, the boundary equals the size
    // and the result is none. For fewer, the loop ends with none.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return finder.position() < text.size() ? std::optional(text.left(finder.position()))
                                                   : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

QString StatusMenuModel::serviceTitle(Connection connection, bool isPaused)
{
    // Pausing changes the title only when the connection is stopped; paused and online still reads
    // "服务" plus the online title.
    if (isPaused && connection == Connection::stopped)
        return QStringLiteral("服务已暂停");
    return QStringLiteral("服务") + title(connection);
}

StatusDotColour StatusMenuModel::dotColourOf(Connection connection)
{
    switch (connection) {
    case Connection::stopped: return StatusDotColour::secondaryLabel;
    case Connection::starting: return StatusDotColour::orange;
    case Connection::online: return StatusDotColour::green;
    case Connection::offline: return StatusDotColour::orange;
    case Connection::error: return StatusDotColour::red;
    case Connection::stopping: return StatusDotColour::orange;
    }
    // Reached only for a value outside the enum.
    return StatusDotColour::secondaryLabel;
}

std::optional<StatusMenuError> StatusMenuModel::errorItem(const QString &message)
{
    const QString line = firstLine(message);
    if (line.isEmpty())
        return std::nullopt;
    const auto prefix = graphemePrefix(line, kTitleCharacters);
    // A line of 28 graphemes or fewer is kept whole, with no "…".
    return StatusMenuError{prefix ? *prefix + QStringLiteral("…") : line, message};
}

StatusMenuModel StatusMenuModel::build(Connection connection, bool isPaused,
                                       const std::optional<QString> &launcherError,
                                       const std::optional<QString> &hostProblem)
{
    StatusMenuModel model;
    model.stateTitle = serviceTitle(connection, isPaused);
    model.dotColour = dotColourOf(connection);
    // When a launcher error exists, the host's problem is never consulted. A launcher error made
    // only of line breaks therefore yields no error item, even if the host has a problem.
    const std::optional<QString> &message = launcherError ? launcherError : hostProblem;
    if (message)
        model.error = errorItem(*message);
    model.accessibilityLabel = QStringLiteral("Veltrano，") + model.stateTitle;
    return model;
}

} // namespace veltrano
