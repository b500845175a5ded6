#pragma once

#include <QColor>
#include <QWidget>

namespace veltrano::ui {

// The red marker of something the user has not seen yet, such as a new release. It only draws:
// whoever shows it decides when, and it never takes clicks or the focus, so it may lie over a
// button.
class UnreadDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 8;
    static QColor color() { return QColor(217, 57, 57); }

    explicit UnreadDot(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {kDiameter, kDiameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace veltrano::ui
