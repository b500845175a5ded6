#pragma once

#include <QFont>

namespace veltrano::ui {

// The system text styles the views name, at their desktop sizes in logical pixels.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    subheadline,
    body,
    callout,
    footnote,
    caption,
    caption2,
};

int pixelSize(TextStyle style);
QFont::Weight weight(TextStyle style);

// The application font at the style's size and weight; Chinese text in the preferred Chinese family.
QFont font(TextStyle style);
// The application font at `pixels` logical pixels (rounded to whole pixels) and `weight`.
QFont systemFont(qreal pixels, QFont::Weight weight = QFont::Normal);

// The Simplified Chinese family the views prefer for Chinese text (empty when none is installed).
QString chineseFamily();

} // namespace veltrano::ui
