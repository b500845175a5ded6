#include "ui/FocusHandOver.h"

#include "ui/FocusRing.h"

#include <QWidget>

namespace veltrano::ui {

bool takesTabFocus(const QWidget *widget, const QWidget *container)
{
    // A widget with a focus proxy hands the focus on; the proxy is the stop.
    return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(container) &&
           !widget->focusProxy();
}

QWidget *firstTabStop(QWidget *container)
{
    if (!container)
        return nullptr;
    for (QWidget *widget = container->nextInFocusChain(); widget && widget != container;
         widget = widget->nextInFocusChain()) {
        if (container->isAncestorOf(widget) && takesTabFocus(widget, container))
            return widget;
    }
    return nullptr;
}

bool focusCameByKeyboard(const QWidget *focused, const QWidget *window)
{
    if (focused && focusRingShown(focused))
        return true;
    return window && window->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void handFocusTo(QWidget *control, bool byKeyboard)
{
    if (control)
        control->setFocus(byKeyboard ? Qt::OtherFocusReason : Qt::MouseFocusReason);
}

} // namespace veltrano::ui
