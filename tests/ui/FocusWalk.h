#pragma once

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QTest>
#include <QTextEdit>
#include <QWidget>

namespace veltrano::test {

// What is wrong with `widget` as a keyboard focus stop, or empty when it is a control that the user
// sees: shown, enabled, not clipped away, and of a kind that shows its focus (a button or a link, a
// text input, a picker). A bare container or a scroll area takes the focus and shows nothing.
inline QString invisibleStop(const QWidget *widget)
{
    const QString name =
        QStringLiteral("%1 \"%2\"")
            .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
    const bool control =
        qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QLineEdit *>(widget) ||
        qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
        qobject_cast<const QAbstractSlider *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
        qobject_cast<const QPlainTextEdit *>(widget);
    if (!control)
        return name + QStringLiteral(" is no control");
    if (!widget->isVisible() || !widget->isEnabled() || widget->visibleRegion().isEmpty())
        return name + QStringLiteral(" is not shown");
    return QString();
}

// The keyboard focus stops of `window`, which must be active: where the focus is, then each one
// that Tab reaches, until Tab comes back to one already seen.
inline QList<QWidget *> tabStops(QWidget *window, int limit = 100)
{
    QList<QWidget *> stops;
    if (QWidget *start = QApplication::focusWidget())
        stops.append(start);
    for (int press = 0; press < limit; ++press) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        if (!focused || stops.contains(focused))
            break;
        stops.append(focused);
    }
    return stops;
}

// Presses Tab until `target` has the focus; answers whether Tab reached it.
inline bool tabTo(QWidget *window, const QWidget *target, int limit = 100)
{
    for (int press = 0; press < limit && !target->hasFocus(); ++press)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
    return target->hasFocus();
}

} // namespace veltrano::test
