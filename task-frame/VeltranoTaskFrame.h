#pragma once

#include "task-frame/CaptureRequest.h"
#include "task-frame/FrameEncoding.h"
#include "task-frame/WindowServer.h"

#include <QImage>

#include <optional>
#include <vector>

namespace veltrano {

// Turns one request into one checked frame of one window, or into nothing.
class VeltranoTaskFrame {
public:
    // Smallest window offered, in pixels.
    static constexpr int kMinimumWidth = 100;
    static constexpr int kMinimumHeight = 80;

    // The application's on-screen ordinary windows, top to bottom. Throws WindowServerError.
    static std::vector<CandidateWindow> windows(WindowServer &server, const QString &bundleIdentifier);
    // The process's start in whole milliseconds since 1970 (boot time plus start ticks), the same
    // text for the same process in every run; nothing when the process does not exist.
    static std::optional<QString> processStart(qint32 processId);
    // Throws WindowServerError when the X connection breaks.
    static std::optional<CapturedFrame> capture(const CaptureRequest &request, WindowServer &server);
    static std::optional<QByteArray> encode(const PixelView &pixels);

private:
    static std::optional<CandidateWindow> findAgain(WindowServer &server, const QString &bundleIdentifier,
                                                    quint32 windowId, qint32 processId);
    static std::optional<int> choose(const CaptureRequest &request,
                                     const std::vector<CandidateWindow> &candidates);
};

} // namespace veltrano
