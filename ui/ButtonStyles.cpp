#include "ui/ButtonStyles.h"

#include "ui/Colors.h"
#include "ui/Tint.h"

#include <QPushButton>

namespace veltrano::ui {

void makeProminent(QPushButton *button)
{
    // The accent blue barely differs between the appearances, so one sheet serves both.
    const QColor blue = systemColor(SystemColor::blue, Appearance::light);
    const QString fill = blue.name();
    const QString pressed = blue.darker(115).name();
    const QString disabled =
        QStringLiteral("rgba(%1, %2, %3, 40%)").arg(blue.red()).arg(blue.green()).arg(blue.blue());
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: 2px solid transparent;"
                       " border-radius: 6px; padding: 3px 12px; }"
                       "QPushButton:pressed { background: %2; }"
                       "QPushButton:disabled { background: %3; color: rgba(255, 255, 255, 80%); }"
                       "QPushButton:focus { border-color: rgba(255, 255, 255, 55%); }")
            .arg(fill, pressed, disabled));
}

void makeLink(QPushButton *button)
{
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    tint(button, QPalette::ButtonText, SystemColor::blue);
}

} // namespace veltrano::ui
