#include "task-frame/FrameEncoding.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>

namespace veltrano {

QSize frameSize(QSize size)
{
    const qint64 width = size.width();
    const qint64 height = size.height();
    const qint64 longer = std::max(width, height);
    if (longer <= kMaximumFrameSide)
        return size;
    return QSize(int(width * kMaximumFrameSide / longer), int(height * kMaximumFrameSide / longer));
}

QImage scaleForFrame(const QImage &image)
{
    const QSize target = frameSize(image.size());
    if (target == image.size())
        return image;
    if (target.isEmpty())
        return {};
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QByteArray> encodeJpeg(const QImage &source)
{
    if (source.isNull())
        return std::nullopt;
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    static constexpr std::array<int, 4> qualities{84, 66, 48, 30};
    for (const int quality : qualities) {
        tjhandle handle = tjInitCompress();
        if (!handle)
            return std::nullopt;
        unsigned char *jpeg = nullptr;
        unsigned long size = 0;
        // Format_RGB32 is 0xffRRGGBB in memory order B, G, R, X on a little-endian machine.
        const int status = tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
                                       Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRX : TJPF_XRGB, &jpeg, &size, TJSAMP_420,
                                       quality, 0);
        std::optional<QByteArray> bytes;
        if (status == 0 && size > 0 && size <= static_cast<unsigned long>(kMaximumFrameBytes))
            bytes = QByteArray(reinterpret_cast<const char *>(jpeg), qsizetype(size));
        tjFree(jpeg);
        tjDestroy(handle);
        if (bytes)
            return bytes;
    }
    return std::nullopt;
}

} // namespace veltrano
