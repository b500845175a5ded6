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

// `text` as a tooltip that reads exactly as written. Qt shows text that looks like markup as rich
// text, so such text comes back escaped; other text stays as it is, since a screen reader reads
// the tooltip too. Every line break starts a new line.
QString plainToolTip(QString text);

// Tooltips are set plain: what they show (paths, names, messages) may come from outside.
inline void setToolTipIfChanged(QWidget *widget, const QString &text)
{
    const QString toolTip = plainToolTip(text);
    if (widget->toolTip() != toolTip)
        widget->setToolTip(toolTip);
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
