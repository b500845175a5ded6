#pragma once

#include <QWidget>

namespace veltrano::ui {

// The thin rounded frame of every panel: drawn over `panel`, inside its bounds, without changing
// its layout, and transparent to the mouse. The overlay follows the panel's size and is owned by it.
class PanelBorder : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kCornerRadius = 11;
    static constexpr qreal kLineWidth = 1;

    // Adds the border to `panel` and answers it.
    static PanelBorder *attach(QWidget *panel);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    explicit PanelBorder(QWidget *panel);
};

// The panel modifier: `panelBorder(widget)` returns the widget, framed.
template <typename Widget> Widget *panelBorder(Widget *widget)
{
    PanelBorder::attach(widget);
    return widget;
}

} // namespace veltrano::ui
