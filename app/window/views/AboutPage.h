#pragma once

#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace veltrano {

namespace ui {
class UnreadDot;
}

// The prominent "检查更新" button; the unread-update dot sits after its text.
class UpdateCheckButton : public QPushButton {
    Q_OBJECT
public:
    explicit UpdateCheckButton(QWidget *parent = nullptr);

    void setUnread(bool unread);
    ui::UnreadDot *dot() const { return m_dot; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeDot();

    ui::UnreadDot *m_dot;
};

// The about page: the brand, the installed version and the update check.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    AboutPage(const std::optional<QImage> &artwork, std::function<void()> checkUpdates,
              QWidget *parent = nullptr);

    void render(const QString &version, bool unread);

    QLabel *versionLabel() const { return m_version; }
    UpdateCheckButton *checkButton() const { return m_check; }

private:
    QLabel *m_version;
    UpdateCheckButton *m_check;
};

} // namespace veltrano
