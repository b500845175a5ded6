#include "task-frame/Shareability.h"

#include "task-frame/AccessibilityTree.h"

#include <QRegularExpression>

namespace veltrano {

bool screenCaptureGranted()
{
    return qgetenv("XDG_SESSION_TYPE") != "wayland";
}

bool titleLooksPrivate(const QString &title)
{
    static const QRegularExpression pattern(
        QStringLiteral("(?i)apple accounts?|verification code|sign in to|enter "
                       "password|authentication|密码|验证码|系统授权"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern.isValid() && pattern.match(title).hasMatch();
}

bool canShare(const CandidateWindow &window, WindowServer &server)
{
    if (!screenCaptureGranted() || !AccessibilityTree::reachable())
        return false;
    if (!window.owner || !window.title || window.title->isEmpty())
        return false;
    // The server's own record of the window must still name the same owner. X11 keeps no sharing
    // state per window, so every window the server reports may be shared.
    if (server.ownerProcessId(window.windowId) != window.owner->processId)
        return false;
    if (titleLooksPrivate(*window.title))
        return false;
    return AccessibilityTree::permits(window.owner->processId, *window.title);
}

} // namespace veltrano
