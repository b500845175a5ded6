#pragma once

#include "task-frame/WindowServer.h"

#include <QString>

namespace veltrano {

// Whether one candidate window may be captured and sent to the phone. Never asks the user.
bool canShare(const CandidateWindow &window, WindowServer &server);

// The title looks like a sign-in, password or verification window.
bool titleLooksPrivate(const QString &title);

// Screen capture is granted on X11; a Wayland session shows us only its X clients, so nothing is.
bool screenCaptureGranted();

} // namespace veltrano
