/*
 * Shows plain text that wraps into at most maxLines lines, cutting the middle out with an ellipsis
 * when it would need more. setFullText, a resize and a font change all call refit, which computes
 * the shown text for the contents width and keeps the full text as the tool tip. elided
 * binary-searches how many characters fit around "…", using lineCount to measure each candidate.
 */
#include "ui/MiddleElidedLabel.h"

#include "ui/WidgetUpdates.h"

#include <QEvent>
#include <QTextLayout>
#include <QTextOption>

namespace veltrano::ui {

namespace {

const QString kEllipsis = QStringLiteral("…");

} // namespace

// maxLines is clamped to at least 1; wrapping is only switched on when more than one line is
// allowed.
MiddleElidedLabel::MiddleElidedLabel(int maxLines, QWidget *parent)
    : QLabel(parent), m_maxLines(std::max(1, maxLines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(m_maxLines > 1);
    // The label follows the width it is given instead of asking for the whole text's width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void MiddleElidedLabel::setFullText(const QString &text)
{
    // Equal non-empty text returns early; empty text is always refitted.
    if (text == m_fullText && !text.isEmpty())
        return;
    m_fullText = text;
    refit();
}

int MiddleElidedLabel::lineCount(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    // Each line takes as much text as fits the width, so the count ends when the text runs out.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QString MiddleElidedLabel::elided(const QString &text, const QFont &font, int width, int maxLines)
{
    // A width of zero or less (not yet laid out) shows the whole text.
    if (width <= 0 || lineCount(text, font, width) <= maxLines)
        return text;
    // Cut on whole characters (grapheme boundaries would need more; a path or an address is
    // plain enough), keeping as much of both ends as fits.
    int low = 0;
    int high = int(text.size());
    const auto candidate = [&text](int kept) {
        // The head gets the odd character: keeping 5 gives "abc…yz".
        const int head = (kept + 1) / 2;
        const int tail = kept - head;
        return text.left(head) + kEllipsis + text.right(tail);
    };
    while (low < high) {
        // Rounding the midpoint up lets low advance when high = low + 1; low is the largest count
        // known to fit, which starts at 0 (just "…").
        const int middle = (low + high + 1) / 2;
        if (lineCount(candidate(middle), font, width) <= maxLines)
            low = middle;
        else
            high = middle - 1;
    }
    return candidate(low);
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    // A minimum width of 0 lets layouts shrink the label below its text's width.
    return {0, QLabel::minimumSizeHint().height()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    refit();
}

void MiddleElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refit();
}

void MiddleElidedLabel::refit()
{
    // contentsRect excludes margins and frame, so the fit uses the width the text really gets.
    const QString shown = elided(m_fullText, font(), contentsRect().width(), m_maxLines);
    // Setting only changed text avoids needless relayout on each resize.
    if (text() != shown)
        setText(shown);
    setToolTipIfChanged(this, m_fullText);
}

} // namespace veltrano::ui
