/*
 * Makes Return or Enter on a focused button activate it: activateOnReturn attaches a filter object
 * as the button's child, found again by its object name so a second call adds none. The filter
 * claims Return without modifiers both at ShortcutOverride, so no shortcut takes it, and at
 * KeyPress, where a non-repeated press of an enabled button clicks it or opens an instant-popup
 * tool button's menu.
 */
#include "ui/KeyActivation.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QToolButton>

namespace veltrano::ui {

namespace {

bool isReturn(const QKeyEvent *event)
{
    // The keypad flag is masked off so keypad Enter counts; Shift+Return and other chords pass
    // through.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

// Lives as the button's child and watches its keys.
class ReturnActivator final : public QObject {
public:
    explicit ReturnActivator(QAbstractButton *button) : QObject(button), m_button(button)
    {
        setObjectName(QStringLiteral("veltrano-return-activates"));
        button->installEventFilter(this);
    }

    static bool on(const QAbstractButton *button)
    {
        // Only direct children are searched, so a filter on a nested button does not count.
        return button->findChild<ReturnActivator *>(QStringLiteral("veltrano-return-activates"),
                                                    Qt::FindDirectChildrenOnly);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_button ||
            (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress))
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!isReturn(key))
            return false;
        // The button keeps the key: no shortcut bound to Return (a form's primary action) sees it,
        // nor a dialog's default button.
        event->accept();
        // A disabled button still swallows the key; only a fresh press activates, so holding
        // Return clicks once.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && m_button->isEnabled())
            activate();
        return true;
    }

private:
    void activate()
    {
        auto *tool = qobject_cast<QToolButton *>(m_button);
        // An instant-popup tool button with a menu opens the menu; every other button is clicked.
        if (tool && tool->menu() && tool->popupMode() == QToolButton::InstantPopup) {
            tool->showMenu();
            return;
        }
        m_button->click();
    }

    QAbstractButton *m_button;
};

} // namespace

void activateOnReturn(QAbstractButton *button)
{
    // The filter is the button's child and is deleted with it.
    if (!ReturnActivator::on(button))
        new ReturnActivator(button);
}

} // namespace veltrano::ui
