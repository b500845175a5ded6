/*
 * Declares the widget the devices page builds for each directory entry, and the status badge that
 * widget holds. The page hands each row an Actions pair when it creates it, then passes every new
 * row state through setState.
 */
#pragma once

#include "app/account-pages/core/DevicesPageViewState.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace veltrano {

namespace ui {
class IconTile;
class MiddleElidedLabel;
} // namespace ui

class StatusBadge;

// One device of the directory, updated in place from its row state.
class DeviceRowWidget final : public QWidget {
    Q_OBJECT
public:
    // Callbacks handed in at construction. The devices page fills unbind and disconnect with
    // functions that open its confirmation sheets for the given device or controller.
    struct Actions {
        std::function<void(const DeviceRow &)> unbind;
        std::function<void(const MacAccountDevices::Controller &)> disconnect;
    };

    DeviceRowWidget(Actions actions, QWidget *parent = nullptr);

    void setState(const DeviceRowState &state);
    // Returns m_shown, which is std::nullopt until a state has been stored.
    const std::optional<DeviceRowState> &shown() const { return m_shown; }

private:
    Actions m_actions;
    std::optional<DeviceRowState> m_shown;
    ui::IconTile *m_tile = nullptr;
    ui::MiddleElidedLabel *m_name = nullptr;
    QLabel *m_subtitle = nullptr;
    StatusBadge *m_badge = nullptr;
    QPushButton *m_disconnect = nullptr;
    QPushButton *m_unbind = nullptr;
};

// A device's state: caption text on a capsule of its colour at 12 %.
class StatusBadge final : public QWidget {
    Q_OBJECT
public:
    explicit StatusBadge(QWidget *parent = nullptr);

    void setBadge(const DeviceBadge &badge);
    const DeviceBadge &badge() const { return m_badge; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DeviceBadge m_badge;
};

} // namespace veltrano
