#include "task-frame/JpegWriter.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace veltrano {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the encode's start. Nothing is ever printed.
struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

extern "C" void jumpBack(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorJump *>(info->err)->jump, 1);
}

extern "C" void printNothing(j_common_ptr) {}

// The output goes into one buffer a byte larger than the limit: once it fills, the JPEG is too
// large, and the rest is written over its start until the caller notices and stops.
struct Destination {
    jpeg_destination_mgr manager;
    JOCTET *buffer;
    std::size_t size;
    bool overflowed;
};

extern "C" void startOutput(j_compress_ptr info)
{
    auto *destination = reinterpret_cast<Destination *>(info->dest);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = destination->size;
}

extern "C" boolean bufferFull(j_compress_ptr info)
{
    auto *destination = reinterpret_cast<Destination *>(info->dest);
    destination->overflowed = true;
    startOutput(info);
    return TRUE;
}

extern "C" void endOutput(j_compress_ptr) {}

// Rows handed to libjpeg per call: one 4:2:0 row of blocks.
constexpr int kRowGroup = 16;

enum class Ending { written, tooLarge, stopped, failed };

// Everything the encode touches after a jump lives here, outside the function's own frame.
struct Encode {
    jpeg_compress_struct info;
    ErrorJump error;
    Destination destination;
};

bool rowsThere(const RowWait &awaitRows, int rows)
{
    try {
        return !awaitRows || awaitRows(rows);
    } catch (...) {
        return false;
    }
}

// No object with a destructor may live in this frame: a jump from libjpeg skips destructors.
Ending compress(Encode &encode, const PixelView &pixels, int quality, const RowWait &awaitRows)
{
    jpeg_compress_struct &info = encode.info;
    info.err = jpeg_std_error(&encode.error.manager);
    encode.error.manager.error_exit = jumpBack;
    encode.error.manager.output_message = printNothing;
    if (setjmp(encode.error.jump)) {
        jpeg_destroy_compress(&info);
        return Ending::failed;
    }
    jpeg_create_compress(&info);
    encode.destination.manager.init_destination = startOutput;
    encode.destination.manager.empty_output_buffer = bufferFull;
    encode.destination.manager.term_destination = endOutput;
    info.dest = &encode.destination.manager;

    info.image_width = JDIMENSION(pixels.width);
    info.image_height = JDIMENSION(pixels.height);
    info.input_components = 4;
    info.in_color_space = pixels.order == PixelOrder::bgrx ? JCS_EXT_BGRX : JCS_EXT_RGBX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&info, JCS_YCbCr);
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    for (int component = 1; component < 3; ++component) {
        info.comp_info[component].h_samp_factor = 1;
        info.comp_info[component].v_samp_factor = 1;
    }

    jpeg_start_compress(&info, TRUE);
    JSAMPROW rows[kRowGroup];
    while (info.next_scanline < info.image_height) {
        const int first = int(info.next_scanline);
        const int count = std::min(kRowGroup, pixels.height - first);
        if (!rowsThere(awaitRows, first + count)) {
            jpeg_destroy_compress(&info);
            return Ending::stopped;
        }
        for (int i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(pixels.row(first + i));
        jpeg_write_scanlines(&info, rows, JDIMENSION(count));
        if (encode.destination.overflowed) {
            jpeg_destroy_compress(&info);
            return Ending::tooLarge;
        }
    }
    jpeg_finish_compress(&info);
    const bool overflowed = encode.destination.overflowed;
    jpeg_destroy_compress(&info);
    return overflowed ? Ending::tooLarge : Ending::written;
}

} // namespace

JpegOutcome writeJpeg(const PixelView &pixels, int quality, qsizetype limit, const RowWait &awaitRows)
{
    if (!pixels.bits || pixels.width <= 0 || pixels.height <= 0 || limit <= 0)
        return {};
    QByteArray bytes(limit + 1, Qt::Uninitialized);
    Encode encode{};
    encode.destination.buffer = reinterpret_cast<JOCTET *>(bytes.data());
    encode.destination.size = std::size_t(bytes.size());
    const Ending ending = compress(encode, pixels, quality, awaitRows);
    if (ending == Ending::tooLarge)
        return {std::nullopt, true};
    if (ending != Ending::written)
        return {};
    bytes.truncate(bytes.size() - qsizetype(encode.destination.manager.free_in_buffer));
    return {std::move(bytes), false};
}

} // namespace veltrano
