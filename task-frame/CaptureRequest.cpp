/*
 * Reads one request line from a descriptor, decodes it into a CaptureRequest, and encodes a
 * CapturedFrame reply as compact JSON. A caller reads the line with readRequestLine, then passes
 * it to decodeCaptureRequest; encodeCapturedFrame builds the reply.
 */
#include "task-frame/CaptureRequest.h"

#include "platform/JsonFields.h"
#include "platform/JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace veltrano {

std::optional<QByteArray> readRequestLine(int fd)
{
    // A line with a carriage return before its line feed may hold one byte more than the limit.
    constexpr qsizetype enough = kMaximumRequestBytes + 2;
    // Bytes after the first line feed may be read too, but truncate drops them.
    QByteArray buffer;
    char chunk[1024];
    for (;;) {
        // The whole buffer is searched again after each chunk, so a line feed found in any chunk
        // ends the line.
        const qsizetype end = buffer.indexOf('\n');
        if (end >= 0) {
            buffer.truncate(end);
            if (buffer.endsWith('\r'))
                buffer.chop(1);
            break;
        }
        // Checked only after the search, so 4096 bytes plus "\r\n" (4098 bytes in all) still pass,
        // while 4098 bytes with no line feed give nothing.
        if (buffer.size() >= enough)
            return std::nullopt;
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        // A read error or end of input ends the line; bytes already read count as the line, even
        // without a line feed.
        if (count <= 0) {
            if (buffer.isEmpty())
                return std::nullopt;
            break;
        }
        buffer.append(chunk, count);
    }
    // Measured after the carriage return is stripped: a 4097-byte line is refused.
    if (buffer.size() > kMaximumRequestBytes)
        return std::nullopt;
    return buffer;
}

std::optional<CaptureRequest> decodeCaptureRequest(const QByteArray &line)
{
    // The JSON reader would replace broken UTF-8 silently; such a request is not valid text.
    if (QString::fromUtf8(line).toUtf8() != line)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // Any std::exception thrown while reading the fields makes the whole request invalid.
    try {
        CaptureRequest request;
        request.appId = json::requiredString(object, QStringLiteral("appId"));
        request.windowId = json::optionalString(object, QStringLiteral("windowId"));
        if (const auto number = json::optionalNumber(object, QStringLiteral("processId"))) {
            // Rejects fractions (3.5) and values outside qint32, such as 2147483648.
            if (std::trunc(*number) != *number || *number < -2147483648.0 || *number > 2147483647.0)
                return std::nullopt;
            request.processId = static_cast<qint32>(*number);
        }
        request.processStartedAt = json::optionalString(object, QStringLiteral("processStartedAt"));
        request.allowSelection = json::requiredBool(object, QStringLiteral("allowSelection"));
        return request;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QByteArray encodeCapturedFrame(const CapturedFrame &frame)
{
    QJsonObject object;
    object.insert(QStringLiteral("windowId"), frame.windowId);
    object.insert(QStringLiteral("processId"), frame.processId);
    object.insert(QStringLiteral("processStartedAt"), frame.processStartedAt);
    object.insert(QStringLiteral("source"), frame.source);
    object.insert(QStringLiteral("mime"), frame.mime);
    // The frame bytes go out as base64 text in a JSON string.
    object.insert(QStringLiteral("data"), QString::fromLatin1(frame.data.toBase64()));
    return writeJson(object, JsonLayout::compact);
}

} // namespace veltrano
