#include "ui/Colors.h"

#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace veltrano::ui {

namespace {

struct Pair {
    QColor light;
    QColor dark;
};

Pair pair(SystemColor color)
{
    switch (color) {
    case SystemColor::label: return {QColor(0, 0, 0, 217), QColor(255, 255, 255, 217)};
    case SystemColor::secondaryLabel: return {QColor(0, 0, 0, 128), QColor(255, 255, 255, 140)};
    case SystemColor::tertiaryLabel: return {QColor(0, 0, 0, 66), QColor(255, 255, 255, 64)};
    case SystemColor::separator: return {QColor(0, 0, 0, 26), QColor(255, 255, 255, 26)};
    case SystemColor::windowBackground: return {QColor(0xEC, 0xEC, 0xEC), QColor(0x32, 0x32, 0x32)};
    case SystemColor::controlBackground: return {QColor(0xFF, 0xFF, 0xFF), QColor(0x1E, 0x1E, 0x1E)};
    case SystemColor::sidebarBackground: return {QColor(0xF0, 0xF3, 0xF9), QColor(0x2A, 0x2A, 0x2C)};
    case SystemColor::blue: return {QColor(0, 122, 255), QColor(10, 132, 255)};
    case SystemColor::green: return {QColor(40, 205, 65), QColor(50, 215, 75)};
    case SystemColor::orange: return {QColor(255, 149, 0), QColor(255, 159, 10)};
    case SystemColor::red: return {QColor(255, 59, 48), QColor(255, 69, 58)};
    case SystemColor::yellow: return {QColor(255, 204, 0), QColor(255, 214, 10)};
    case SystemColor::purple: return {QColor(175, 82, 222), QColor(191, 90, 242)};
    case SystemColor::gray: return {QColor(142, 142, 147), QColor(152, 152, 157)};
    }
    return {};
}

} // namespace

QColor systemColor(SystemColor color, Appearance appearance)
{
    const Pair colors = pair(color);
    return appearance == Appearance::dark ? colors.dark : colors.light;
}

QColor systemColor(SystemColor color, const QWidget *widget)
{
    return systemColor(color, appearanceOf(widget));
}

Appearance appearanceOf(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

Appearance appearanceOf(const QWidget *widget)
{
    return widget ? appearanceOf(widget->palette()) : Appearance::light;
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QColor opaqueOver(const QColor &top, const QColor &under)
{
    const float alpha = top.alphaF();
    const auto channel = [alpha](float a, float b) { return a * alpha + b * (1 - alpha); };
    return QColor::fromRgbF(channel(top.redF(), under.redF()), channel(top.greenF(), under.greenF()),
                            channel(top.blueF(), under.blueF()));
}

double contrastRatio(const QColor &one, const QColor &other)
{
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](double value) {
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double a = luminance(one);
    const double b = luminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QPalette standardPalette(Appearance appearance)
{
    const auto of = [appearance](SystemColor color) { return systemColor(color, appearance); };
    const bool dark = appearance == Appearance::dark;
    QPalette palette;
    const QColor text = dark ? QColor(0xEB, 0xEB, 0xEB) : QColor(0x1D, 0x1D, 0x1F);
    const QColor disabledText = dark ? QColor(0x7A, 0x7A, 0x7E) : QColor(0xA0, 0xA0, 0xA5);
    palette.setColor(QPalette::Window, of(SystemColor::windowBackground));
    palette.setColor(QPalette::Base, of(SystemColor::controlBackground));
    palette.setColor(QPalette::AlternateBase, dark ? QColor(0x2A, 0x2A, 0x2A) : QColor(0xF5, 0xF5, 0xF5));
    palette.setColor(QPalette::Button, dark ? QColor(0x4A, 0x4A, 0x4C) : QColor(0xFF, 0xFF, 0xFF));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, text);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Highlight, of(SystemColor::blue));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, of(SystemColor::blue));
    palette.setColor(QPalette::ToolTipBase, dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xFF, 0xFF, 0xE8));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Light, dark ? QColor(0x5A, 0x5A, 0x5C) : Qt::white);
    palette.setColor(QPalette::Mid, dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xC8, 0xC8, 0xCC));
    palette.setColor(QPalette::Dark, dark ? QColor(0x20, 0x20, 0x22) : QColor(0xA0, 0xA0, 0xA4));
    return palette;
}

} // namespace veltrano::ui
