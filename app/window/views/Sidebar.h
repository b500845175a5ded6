#pragma once

#include "app/window/types/WindowPage.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QMap>
#include <QWidget>

#include <functional>
#include <optional>

namespace veltrano {

namespace ui {
class UnreadDot;
}

// One sidebar row: the page's symbol and title, and on the about row the unread-update dot. The
// whole row takes clicks, Space and Return. Its selected state follows the navigation only (a click
// asks for the page, it does not toggle the row). To assistive technology it is a button whose press
// opens the page, selected while its page is shown, and the about row's value tells of a new release.
class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    explicit SidebarRow(WindowPage page, QWidget *parent = nullptr);

    WindowPage page() const { return m_page; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // The about row's dot and accessibility value.
    void setUnread(bool unread);
    ui::UnreadDot *dot() const { return m_dot; }
    // "有新版本" on the about row while a release is unread, else empty.
    QString accessibleValue() const;

    // The look: the blue fill (never on the about row), the symbol's colour and the title's font.
    bool isFilled() const;
    // The fill, opaque over the sidebar, while the row is filled; else invalid (its focus ring's face).
    QColor face() const;
    QColor iconColor() const;
    QFont titleFont() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QColor fillColor() const;

    WindowPage m_page;
    ui::UnreadDot *m_dot = nullptr;
    bool m_selected = false;
    bool m_unread = false;
};

// The fixed sidebar: brand row, one row per primary page, the about row at the foot.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 172;

    // `select` runs with the row's page when the user clicks a row.
    Sidebar(const std::optional<QImage> &artwork, std::function<void(WindowPage)> select,
            QWidget *parent = nullptr);

    SidebarRow *row(WindowPage page) const { return m_rows.value(page); }
    void render(WindowPage current, bool unread);
    // Light: #F0F3F9; dark: the window background.
    QColor backgroundColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QMap<WindowPage, SidebarRow *> m_rows;
};

} // namespace veltrano
