#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace veltrano::ui {

// In-place updates that touch a widget only when the value changed, so a render never moves a
// cursor, restarts an animation or relayouts for nothing.

inline void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

inline void setTextIfChanged(QAbstractButton *button, const QString &text)
{
    if (button->text() != text)
        button->setText(text);
}

inline void setVisibleIfChanged(QWidget *widget, bool visible)
{
    if (widget->isHidden() == visible)
        widget->setVisible(visible);
}

inline void setEnabledIfChanged(QWidget *widget, bool enabled)
{
    if (widget->isEnabled() != enabled)
        widget->setEnabled(enabled);
}

inline void setToolTipIfChanged(QWidget *widget, const QString &text)
{
    if (widget->toolTip() != text)
        widget->setToolTip(text);
}

inline void setAccessibleNameIfChanged(QWidget *widget, const QString &name)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

// A label for text from outside (server messages, names, host problems): never rich text.
inline QLabel *plainLabel(const QString &text = {}, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace veltrano::ui
