#pragma once

#include "ui/Colors.h"

#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QWidgetAction;

namespace veltrano::ui {

// A borderless button that shows only a symbol, in the secondary colour of either appearance, in
// a fixed frame. Its keyboard focus is the focus ring around the frame, never the style's own
// focus frame inside it.
class SymbolButton : public QToolButton {
    Q_OBJECT
public:
    SymbolButton(const QString &symbol, QSize frame, int symbolSize, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void updateIcon();

    QString m_symbol;
    int m_symbolSize;
};

// The borderless "more" button of a card or a row: a symbol in a fixed frame, the whole frame
// clickable, no menu indicator. Its menu is rebuilt by `build` each time it is about to open, so it
// always shows the current state.
class MenuButton : public SymbolButton {
    Q_OBJECT
public:
    MenuButton(const QString &symbol, QSize frame, QWidget *parent = nullptr);

    void setMenuBuilder(std::function<void(QMenu *)> build);
    QMenu *popupMenu() const { return m_menu; }
    // Runs the builder now (tests and first display).
    void rebuildMenu();

private:
    QMenu *m_menu;
    std::function<void(QMenu *)> m_build;
};

// Adds a menu item drawn as destructive (red text). It triggers on click and on Return, and closes
// the menu like any other item.
QWidgetAction *addDestructiveAction(QMenu *menu, const QString &text);

// The standard label: a symbol, then the text (plain, wrapping), both in one colour; read by its
// text (as an alert once `markAlert` made it one).
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString &symbol, SystemColor color, const QFont &font, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    SystemColor color() const { return m_color; }
    void setColor(SystemColor color);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateSymbol();

    QString m_symbol;
    SystemColor m_color;
    QLabel *m_icon;
    QLabel *m_text;
};

// A 1 px separator line, inset from the leading edge.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(int leadingInset = 0, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_inset;
};

} // namespace veltrano::ui
