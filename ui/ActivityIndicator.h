#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace veltrano::ui {

// The small circular activity indicator: a ring of fading strokes that turns while it is visible.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSmall = 16;

    explicit ActivityIndicator(int size = kSmall, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    bool isAnimating() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int m_size;
    int m_step = 0;
    QBasicTimer m_timer;
};

} // namespace veltrano::ui
