#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace veltrano {

// Longest side of a frame sent to the phone; smaller windows are never enlarged.
inline constexpr int kMaximumFrameSide = 1440;
// Largest JPEG sent, in bytes.
inline constexpr qsizetype kMaximumFrameBytes = 524288;

// The frame size for a window of `size` pixels: scale = min(1, 1440 / longer side), each side
// truncated toward zero. Exact integer arithmetic, so 1700 x 1000 gives 1440 x 847.
QSize frameSize(QSize size);

// The image resampled to frameSize() by area averaging.
QImage scaleForFrame(const QImage &image);

// JPEG at quality 84, 66, 48, then 30: the first that fits the byte limit; nothing otherwise.
std::optional<QByteArray> encodeJpeg(const QImage &image);

} // namespace veltrano
