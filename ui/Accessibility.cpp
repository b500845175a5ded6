#include "ui/Accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QToolButton>

#include <mutex>

namespace veltrano::ui {

namespace {

const char *const kHeading = "veltranoHeading";
const char *const kValue = "veltranoAccessibleValue";
const char *const kExpanded = "veltranoAccessibleExpanded";
const char *const kChoice = "veltranoChoice";
const char *const kAlert = "veltranoAlert";
const char *const kDialog = "veltranoDialog";

// An element read by its accessible name, or a label's text when it has none.
class LabelNamedInterface : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (auto *label = qobject_cast<QLabel *>(widget()))
                return label->text();
        }
        return QAccessibleWidget::text(t);
    }
};

class HeadingInterface final : public LabelNamedInterface {
public:
    explicit HeadingInterface(QWidget *title) : LabelNamedInterface(title, QAccessible::Heading) {}
};

// A push button that also reports a value, and whether it is expanded when it shows or hides a
// part. Pressing keeps working as for any button.
class StatefulButtonInterface final : public QAccessibleWidget {
public:
    explicit StatefulButtonInterface(QAbstractButton *button) : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QAccessible::Role role() const override
    {
        return menuOf(button()) ? QAccessible::ButtonMenu : QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            if (widget()->accessibleName().isEmpty())
                return button()->text();
            break;
        case QAccessible::Value: return button()->property(kValue).toString();
        default: break;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        if (const QVariant expanded = button()->property(kExpanded); expanded.isValid()) {
            state.expandable = true;
            state.expanded = expanded.toBool();
            state.collapsed = !expanded.toBool();
        }
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &actionName) override
    {
        if (actionName != pressAction() || !widget()->isEnabled())
            QAccessibleWidget::doAction(actionName);
        else if (QToolButton *menuButton = menuOf(button()))
            menuButton->showMenu();
        else
            button()->click();
    }

private:
    // A button whose press opens a menu.
    static QToolButton *menuOf(QAbstractButton *button)
    {
        auto *tool = qobject_cast<QToolButton *>(button);
        return tool && tool->menu() ? tool : nullptr;
    }

    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

// A segment of a picker. Qt's own interface makes a checkable button a check box whose "Toggle"
// flips it past its click handler; here both actions are a click.
class ChoiceInterface final : public QAccessibleWidget {
public:
    explicit ChoiceInterface(QAbstractButton *button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled())
            names = QStringList{pressAction(), toggleAction()} + names;
        return names;
    }

    void doAction(const QString &actionName) override
    {
        if ((actionName == pressAction() || actionName == toggleAction()) && widget()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

// An inline message: one element read by its name (a label's text when it has none), with no
// children of its own, so that the symbol and the text are not read again on their own.
class AlertInterface final : public LabelNamedInterface {
public:
    explicit AlertInterface(QWidget *message) : LabelNamedInterface(message, QAccessible::AlertMessage) {}

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
};

// A panel over the window read as a dialog, its content inside.
class DialogInterface final : public QAccessibleWidget {
public:
    explicit DialogInterface(QWidget *panel) : QAccessibleWidget(panel, QAccessible::Dialog) {}
};

QAccessibleInterface *createInterface(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (widget->property(kAlert).toBool())
        return new AlertInterface(widget);
    if (widget->property(kDialog).toBool())
        return new DialogInterface(widget);
    if (widget->property(kHeading).toBool())
        return new HeadingInterface(widget);
    auto *button = qobject_cast<QAbstractButton *>(object);
    if (!button)
        return nullptr;
    if (button->property(kChoice).toBool())
        return new ChoiceInterface(button);
    if (button->property(kValue).isValid() || button->property(kExpanded).isValid())
        return new StatefulButtonInterface(button);
    return nullptr;
}

void installFactory()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(createInterface); });
}

// Qt may have made the widget's interface already (a label makes one when its text is set): drop
// that one, so that the next query comes to our factory; with `ours` false, drop ours, so that the
// next query makes Qt's again.
template <typename Interface> void useOurInterface(QWidget *widget, bool ours = true)
{
    QAccessibleInterface *current = QAccessible::queryAccessibleInterface(widget);
    if (current && (dynamic_cast<Interface *>(current) != nullptr) != ours)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
}

bool isAlert(QWidget *widget)
{
    return widget->property(kAlert).toBool();
}

} // namespace

void markHeading(QWidget *title)
{
    installFactory();
    title->setProperty(kHeading, true);
    useOurInterface<HeadingInterface>(title);
}

void setAccessibleValue(QAbstractButton *button, const QString &value)
{
    installFactory();
    const QVariant old = button->property(kValue);
    if (old.isValid() && old.toString() == value)
        return;
    button->setProperty(kValue, value);
    useOurInterface<StatefulButtonInterface>(button);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(button, value);
        QAccessible::updateAccessibility(&event);
    }
}

QString accessibleValue(const QAbstractButton *button)
{
    return button->property(kValue).toString();
}

void setAccessibleExpanded(QAbstractButton *button, bool expanded)
{
    installFactory();
    const QVariant old = button->property(kExpanded);
    if (old.isValid() && old.toBool() == expanded)
        return;
    button->setProperty(kExpanded, expanded);
    useOurInterface<StatefulButtonInterface>(button);
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.expandable = !old.isValid();
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent event(button, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void setAccessibleMark(QAbstractButton *button, const QString &mark)
{
    setAccessibleValue(button, mark);
    if (button->accessibleDescription() != mark)
        button->setAccessibleDescription(mark);
}

void markChoice(QAbstractButton *button)
{
    installFactory();
    button->setProperty(kChoice, true);
    useOurInterface<ChoiceInterface>(button);
}

void markAlert(QWidget *message, bool alert)
{
    installFactory();
    if (isAlert(message) == alert)
        return;
    message->setProperty(kAlert, alert);
    useOurInterface<AlertInterface>(message, alert);
}

void setMessageText(QWidget *message, const QString &text)
{
    if (message->accessibleName() == text)
        return;
    message->setAccessibleName(text);
    // Qt's bridge forwards no alert event; a screen reader presents an alert as it shows, so a
    // new text on screen is announced as showing again.
    if (QAccessible::isActive() && isAlert(message) && message->isVisible()) {
        QAccessibleEvent shown(message, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

void markDialog(QWidget *panel)
{
    installFactory();
    panel->setProperty(kDialog, true);
    useOurInterface<DialogInterface>(panel);
}

} // namespace veltrano::ui
