#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrano {

// The host service's request: which application's window it wants, and how firmly it is bound.
struct CaptureRequest {
    QString appId;
    std::optional<QString> windowId;
    std::optional<qint32> processId;
    std::optional<QString> processStartedAt;
    bool allowSelection = false;

    bool operator==(const CaptureRequest &) const = default;
};

// The reply: one JPEG frame of one window and the identity of its owner.
struct CapturedFrame {
    QString windowId;
    qint32 processId = 0;
    QString processStartedAt;
    QString source;
    QString mime;
    QByteArray data;
};

// Longest request line accepted, in UTF-8 bytes.
inline constexpr qsizetype kMaximumRequestBytes = 4096;

// Reads the first line of `fd` (without its line feed and a carriage return just before it).
// Nothing when the input ends before any byte or the line is longer than the limit.
std::optional<QByteArray> readRequestLine(int fd);

// Strict decoding: a missing or null required key, a wrong JSON type or a process id outside
// 32 bits makes the whole request invalid. Unknown keys are ignored.
std::optional<CaptureRequest> decodeCaptureRequest(const QByteArray &line);

// One compact JSON object, "/" escaped, data as standard base64.
QByteArray encodeCapturedFrame(const CapturedFrame &frame);

} // namespace veltrano
