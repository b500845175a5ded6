#pragma once

// Checks of what views show: a control's keyboard focus measured on what its window shows, and the
// text sizes of a view under a platform font of another size.

#include "ui/Colors.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace veltrano::test {

// The mean colour of `area` in `image`.
inline QColor meanColour(const QImage &image, const QRect &area)
{
    double red = 0, green = 0, blue = 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            red += pixel.redF();
            green += pixel.greenF();
            blue += pixel.blueF();
            ++count;
        }
    }
    return count ? QColor::fromRgbF(float(red / count), float(green / count), float(blue / count)) : QColor();
}

// What a ring band is measured against: the 2 px beyond it (what lies around the control) or the
// control's own outermost 2 px.
enum class RingNeighbour { around, control };

// The weakest contrast, over the four sides of `control`, between the 2 px band just outside it
// (where its ring lies) and its neighbour on the window's render: the 2 px beyond that band (what
// lies around the control) or the control's own outermost 2 px. Only the middle third of each side
// counts, away from the rounded corners. A ring that is missing or cut on any side gives about 1
// against what lies around it.
inline double ringContrast(const QWidget *control, RingNeighbour neighbour = RingNeighbour::around)
{
    QWidget *window = control->window();
    const QRect frame(control->mapTo(window, QPoint(0, 0)), control->size());
    const QImage image =
        window->grab(frame.adjusted(-4, -4, 4, 4)).toImage().convertToFormat(QImage::Format_RGB32);
    const int w = frame.width();
    const int h = frame.height();
    // In the image, the control spans 4 … 4 + w - 1 across and 4 … 4 + h - 1 down.
    const int across = std::max(1, w / 3);
    const int down = std::max(1, h / 3);
    const bool around = neighbour == RingNeighbour::around;
    const QRect bands[4][2] = {
        // ring band, the background beyond it or the control's edge within it
        {QRect(4 + w / 3, 2, across, 2), QRect(4 + w / 3, around ? 0 : 4, across, 2)},             // top
        {QRect(4 + w / 3, 4 + h, across, 2), QRect(4 + w / 3, around ? 6 + h : 2 + h, across, 2)}, // bottom
        {QRect(2, 4 + h / 3, 2, down), QRect(around ? 0 : 4, 4 + h / 3, 2, down)},                 // leading
        {QRect(4 + w, 4 + h / 3, 2, down), QRect(around ? 6 + w : 2 + w, 4 + h / 3, 2, down)},     // trailing
    };
    // A screen of another pixel ratio renders every logical pixel as a square of device pixels.
    const int ratio = std::max(1, int(std::lround(image.devicePixelRatio())));
    const auto device = [ratio](const QRect &logical) {
        return QRect(logical.topLeft() * ratio, logical.size() * ratio);
    };
    double weakest = 1e9;
    for (const auto &band : bands)
        weakest = std::min(weakest, ui::contrastRatio(meanColour(image, device(band[0])),
                                                      meanColour(image, device(band[1]))));
    return weakest;
}

// How many pixels of the control's own render differ between `one` and `other`.
inline int differingPixels(const QImage &one, const QImage &other)
{
    if (one.size() != other.size())
        return std::max(one.width() * one.height(), other.width() * other.height());
    int count = 0;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x)
            count += one.pixel(x, y) != other.pixel(x, y) ? 1 : 0;
    }
    return count;
}

// Sets the application's font as a platform theme with a font of its own does (a large one, so
// that a view that takes it shows), for the scope of the object.
class PlatformFont {
public:
    static constexpr int kPixelSize = 24;

    PlatformFont() : m_saved(QApplication::font())
    {
        QFont large = m_saved;
        large.setPixelSize(kPixelSize);
        QApplication::setFont(large);
    }
    ~PlatformFont() { QApplication::setFont(m_saved); }
    PlatformFont(const PlatformFont &) = delete;
    PlatformFont &operator=(const PlatformFont &) = delete;

private:
    QFont m_saved;
};

// The text a label, a button, a pop-up or a field shows; empty for other widgets.
inline QString shownText(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (const auto *box = qobject_cast<const QComboBox *>(widget))
        return box->currentText();
    if (const auto *field = qobject_cast<const QLineEdit *>(widget))
        return field->text().isEmpty() ? field->placeholderText() : field->text();
    return QString();
}

// The visible widget under `root` that shows `text`, or null.
inline QWidget *widgetShowing(QWidget *root, const QString &text)
{
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (widget->isVisibleTo(root) && shownText(widget) == text)
            return widget;
    }
    return nullptr;
}

// Every visible widget under `root` that shows text in the platform font's size.
inline QStringList textsInThePlatformSize(QWidget *root)
{
    QStringList found;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        const QString text = shownText(widget);
        if (!text.isEmpty() && widget->isVisibleTo(root) &&
            QFontInfo(widget->font()).pixelSize() == PlatformFont::kPixelSize)
            found.append(text);
    }
    return found;
}

} // namespace veltrano::test
