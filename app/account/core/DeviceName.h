#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrano {

// The name this Mac is registered under: the computer's pretty host name, else its host name,
// else "Mac", cut to 64 user-perceived characters.
QString deviceName(const std::optional<QString> &localizedName);

// PRETTY_HOSTNAME of an /etc/machine-info text (the file systemd-hostnamed keeps it in), unquoted.
std::optional<QString> prettyHostName(const QByteArray &machineInfo);

// The pretty host name when one is set, else the host name; nothing when neither is known.
std::optional<QString> systemHostName();

} // namespace veltrano
