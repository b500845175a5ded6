#pragma once

#include "app/host/Connection.h"

#include <QString>

#include <optional>

namespace veltrano {

// The colours of the state item's dot, named as the colour table names them.
enum class StatusDotColour { secondaryLabel, orange, green, red };

// The error item: its title is the first line, cut to 28 user-perceived characters and "…"; its
// tooltip the whole message.
struct StatusMenuError {
    QString title;
    QString toolTip;
    bool operator==(const StatusMenuError &) const = default;
};

// What the status-bar item and its menu show, as a pure function of the host's and the launcher's
// state.
struct StatusMenuModel {
    QString stateTitle;
    StatusDotColour dotColour = StatusDotColour::secondaryLabel;
    std::optional<StatusMenuError> error;
    // "Veltrano，" followed by the state title.
    QString accessibilityLabel;

    bool operator==(const StatusMenuModel &) const = default;

    static StatusMenuModel build(Connection connection, bool isPaused,
                                 const std::optional<QString> &launcherError,
                                 const std::optional<QString> &hostProblem);

    // "服务已暂停" while paused and stopped, otherwise "服务" and the connection's title.
    static QString serviceTitle(Connection connection, bool isPaused);
    static StatusDotColour dotColourOf(Connection connection);
    // None when the message holds nothing but line breaks.
    static std::optional<StatusMenuError> errorItem(const QString &message);
};

} // namespace veltrano
