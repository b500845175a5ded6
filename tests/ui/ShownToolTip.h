#pragma once

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QString>
#include <QToolTip>
#include <QWidget>

namespace veltrano::test {

// The tooltip on screen as it reads (rich text as rendered); empty while none is shown.
inline QString toolTipOnScreen()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *tip = qobject_cast<QLabel *>(window);
        if (tip && tip->objectName() == QLatin1String("qtooltip_label") && tip->isVisible())
            return QAccessible::queryAccessibleInterface(tip)->text(QAccessible::Name);
    }
    return {};
}

// The tooltip Qt shows when the pointer rests on `widget`, as it reads.
inline QString shownToolTip(QWidget *widget)
{
    const QPoint centre = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &event);
    return toolTipOnScreen();
}

// How Qt shows `toolTip` over `widget` (as a menu shows its action's), as it reads.
inline QString shownToolTip(const QString &toolTip, QWidget *widget)
{
    QToolTip::showText(widget->mapToGlobal(QPoint()), toolTip, widget);
    return toolTipOnScreen();
}

} // namespace veltrano::test
