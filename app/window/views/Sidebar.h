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

class MacUpdateDot;

// One sidebar row: the page's symbol and title, and on the about row the unread-update dot. The
// whole row takes clicks. Its selected state follows the navigation only (a click asks for the page,
// it does not toggle the row); it is exposed to accessibility as the checked state.
class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    explicit SidebarRow(WindowPage page, QWidget *parent = nullptr);

    WindowPage page() const { return m_page; }
    void setSelected(bool selected);
    bool isSelected() const { return isChecked(); }
    // The about row's dot and accessibility value.
    void setUnread(bool unread);
    MacUpdateDot *dot() const { return m_dot; }

    // The look: the blue fill (never on the about row), the symbol's colour and the title's font.
    bool isFilled() const;
    QColor iconColor() const;
    QFont titleFont() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}

private:
    WindowPage m_page;
    MacUpdateDot *m_dot = nullptr;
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
