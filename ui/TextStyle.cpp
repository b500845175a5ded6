#include "ui/TextStyle.h"

#include <QGuiApplication>

#include <cmath>

namespace veltrano::ui {

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::subheadline: return 11;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::footnote: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    }
    return 13;
}

QFont::Weight weight(TextStyle style)
{
    return style == TextStyle::headline ? QFont::Bold : QFont::Normal;
}

QFont font(TextStyle style)
{
    return systemFont(pixelSize(style), weight(style));
}

QFont systemFont(qreal pixels, QFont::Weight weight)
{
    QFont result = QGuiApplication::font();
    result.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    result.setWeight(weight);
    return result;
}

} // namespace veltrano::ui
