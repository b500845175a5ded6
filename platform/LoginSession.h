#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

namespace veltrano::LoginSession {

// "<boot id>:<session id>" for the user's graphical login session: the boot id from
// /proc/sys/kernel/random/boot_id and the id of the logind session that logind names as the
// user's display when it is an x11 or wayland session. The same for every process of that
// session, including those systemd --user starts (which have no XDG_SESSION_ID); none when the
// user has no graphical session or either piece cannot be read.
QCoro::Task<std::optional<QString>> guiSession(std::stop_token token = {});

// The pieces put together: `bootId` must be exactly 37 bytes (36 characters and a line feed),
// `sessionId` present and non-empty.
std::optional<QString> composeGuiSession(const QByteArray &bootId, const std::optional<QString> &sessionId);

// The id of the user's graphical logind session, asked of `loginctl` (found on PATH).
QCoro::Task<std::optional<QString>> graphicalSessionId(std::stop_token token = {});

} // namespace veltrano::LoginSession
