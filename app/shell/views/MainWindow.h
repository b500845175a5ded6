#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace veltrano {

class UserDefaults;

// The one main window: created once, closing only hides it, its frame kept in the user defaults
// under kFrameKey. Ctrl+W ("关闭窗口") hides it; Ctrl+Q ("退出 Veltrano") asks to quit. Its
// content is one widget that the window's views supply.
class MainWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr auto kFrameKey = "VeltranoMainWindow";
    static constexpr QSize kMinimumSize{650, 475};
    static constexpr QSize kInitialSize{750, 573};

    // `defaults` must outlive the window. Centred, unless a frame saved earlier fits a screen.
    explicit MainWindow(UserDefaults &defaults, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Replaces the content; the window owns it.
    void setContentWidget(QWidget *content);
    QWidget *contentWidget() const { return m_content; }
    // Shows the window, in front and activated.
    void showFront();

    // The frame as kept in the user defaults: "x y width height" in logical pixels.
    static QString frameText(const QRect &frame);
    static std::optional<QRect> frameFromText(const QString &text);

Q_SIGNALS:
    void quitRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void restoreFrame();
    void saveFrame();

    UserDefaults &m_defaults;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_content;
    QTimer m_saveFrame; // coalesces the moves and resizes of one drag
};

} // namespace veltrano
