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

class HeadingInterface final : public QAccessibleWidget {
public:
    explicit HeadingInterface(QLabel *label) : QAccessibleWidget(label, QAccessible::Heading) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// A push button that also reports a value. Pressing keeps working as for any button.
class ValueButtonInterface final : public QAccessibleWidget {
public:
    explicit ValueButtonInterface(QAbstractButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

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

QAccessibleInterface *createInterface(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (auto *label = qobject_cast<QLabel *>(object); label && label->property(kHeading).toBool())
        return new HeadingInterface(label);
    if (auto *button = qobject_cast<QAbstractButton *>(object); button && button->property(kValue).isValid())
        return new ValueButtonInterface(button);
    return nullptr;
}

void installFactory()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(createInterface); });
}

// Qt may have made the widget's interface already (a label makes one when its text is set): drop
// that one, so that the next query comes to our factory.
template <typename Interface> void useOurInterface(QWidget *widget)
{
    QAccessibleInterface *current = QAccessible::queryAccessibleInterface(widget);
    if (current && !dynamic_cast<Interface *>(current))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
}

} // namespace

void markHeading(QLabel *title)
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
    if (!old.isValid())
        useOurInterface<ValueButtonInterface>(button);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(button, value);
        QAccessible::updateAccessibility(&event);
    }
}

QString accessibleValue(const QAbstractButton *button)
{
    return button->property(kValue).toString();
}

} // namespace veltrano::ui
