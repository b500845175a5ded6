#pragma once

#include <QColor>
#include <QWidget>

namespace veltrano {

// The red marker of a release the user has not seen yet. It only draws: whoever shows it decides
// when, and it never takes clicks or the focus, so it may lie over a button.
class MacUpdateDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 8;
    static QColor color() { return QColor(217, 57, 57); }

    explicit MacUpdateDot(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {kDiameter, kDiameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace veltrano
