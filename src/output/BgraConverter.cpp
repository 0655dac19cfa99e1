/*
 * Converts decoded pictures to BGRA through a cached swscale context. convert calls prepare, which
 * rebuilds the context only when the input size, format or output size change, and which grows the
 * buffer as needed. convert then scales into rows padded to kRowAlignment and checks the guard
 * bytes behind the picture for writes past its room. Only after that check does it set converted_,
 * which copyRows needs before it copies anything into the caller's surface. A failed convert
 * leaves copyRows doing nothing until a later convert succeeds.
 */
#include "BgraConverter.h"

#include <algorithm>
#include <cstring>

#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace ZOR_Player {

std::size_t BgraConverter::rowStride(int width)
{
    // A negative width counts as zero. The byte count is rounded up to the next multiple of
    // kRowAlignment, so the stride is never less than width * kBytesPerPixel.
    const std::size_t bytes = static_cast<std::size_t>(std::max(width, 0)) * kBytesPerPixel;
    return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

BgraConverter::BgraConverter() : logger_(log4cplus::Logger::getInstance("BgraConverter")) {}

BgraConverter::~BgraConverter()
{
    // Both functions accept null, so a converter that never prepared frees nothing here.
    sws_freeContext(scaler_);
    av_free(buffer_);
}

std::uint8_t* BgraConverter::guard() const
{
    // The guard bytes sit after every row and the kTailSlack bytes; prepare allocates room for
    // kGuardBytes more.
    return buffer_ + rowStride(outWidth_) * static_cast<std::size_t>(outHeight_) + kTailSlack;
}

bool BgraConverter::prepare(int width, int height, int format, int outWidth, int outHeight)
{
    // A cache hit keeps the context and buffer. Any change in input size, format or output size
    // rebuilds the context.
    if (scaler_ && width == width_ && height == height_ && format == format_ && outWidth == outWidth_ &&
        outHeight == outHeight_)
        return true;
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    // overrunLogged_ is reset, so a new configuration may log its own overrun once.
    format_ = -1;
    overrunLogged_ = false;
    if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0) {
        av_log(nullptr, AV_LOG_ERROR, "Cannot initialize the conversion context\n");
        return false;
    }

    const std::size_t size =
        rowStride(outWidth) * static_cast<std::size_t>(outHeight) + kTailSlack + kGuardBytes;
    // The buffer only grows. capacity_ is zeroed before the allocation, so a failed allocation
    // leaves buffer_ null with capacity 0, and a later prepare tries again.
    if (size > capacity_) {
        av_free(buffer_);
        capacity_ = 0;
        buffer_ = static_cast<std::uint8_t*>(av_malloc(size));
        if (!buffer_) {
            LOG4CPLUS_ERROR(logger_, "no memory for a " << outWidth << "x" << outHeight << " picture");
            return false;
        }
        capacity_ = size;
    }

    // The full-range (JPEG) formats are converted as their plain twins with the
    // full range set: FFmpeg's cached-context call compares the format it
    // rewrote for them and would make a new context for every picture.
    AVPixelFormat source = static_cast<AVPixelFormat>(format);
    bool fullRange = false;
    switch (source) {
    case AV_PIX_FMT_YUVJ420P: source = AV_PIX_FMT_YUV420P; fullRange = true; break;
    case AV_PIX_FMT_YUVJ422P: source = AV_PIX_FMT_YUV422P; fullRange = true; break;
    case AV_PIX_FMT_YUVJ444P: source = AV_PIX_FMT_YUV444P; fullRange = true; break;
    case AV_PIX_FMT_YUVJ440P: source = AV_PIX_FMT_YUV440P; fullRange = true; break;
    case AV_PIX_FMT_YUVJ411P: source = AV_PIX_FMT_YUV411P; fullRange = true; break;
    default: break;
    }
    // The check comes after the full-range formats are mapped to their plain twins. An unsupported
    // format leaves scaler_ null, so each later call fails here again.
    if (!sws_isSupportedInput(source)) {
        av_log(nullptr, AV_LOG_ERROR, "Cannot initialize the conversion context\n");
        return false;
    }
    SwsContext* scaler = sws_alloc_context();
    if (!scaler)
        return false;
    av_opt_set_int(scaler, "srcw", width, 0);
    av_opt_set_int(scaler, "srch", height, 0);
    av_opt_set_int(scaler, "src_format", source, 0);
    av_opt_set_int(scaler, "dstw", outWidth, 0);
    av_opt_set_int(scaler, "dsth", outHeight, 0);
    av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
    // The input range follows the mapped format. The output is always full range.
    av_opt_set_int(scaler, "src_range", fullRange ? 1 : 0, 0);
    av_opt_set_int(scaler, "dst_range", 1, 0);
    // On failure the new context is freed and scaler_ stays null from above, so the next call
    // rebuilds.
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        sws_freeContext(scaler);
        av_log(nullptr, AV_LOG_ERROR, "Cannot initialize the conversion context\n");
        return false;
    }
    scaler_ = scaler;
    width_ = width;
    height_ = height;
    format_ = format;
    outWidth_ = outWidth;
    outHeight_ = outHeight;
    return true;
}

bool BgraConverter::convert(const AVFrame* picture, int width, int height, int format, int outWidth,
                            int outHeight)
{
    // Cleared first, so any failure below keeps copyRows from copying stale or half-written
    // pixels.
    converted_ = false;
    if (!picture || !prepare(width, height, format, outWidth, outHeight))
        return false;
    // The guard is refilled before each scale, so the check below sees only this picture's writes.
    std::memset(guard(), kGuardValue, kGuardBytes);
    std::uint8_t* planes[4] = {buffer_, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(rowStride(outWidth_)), 0, 0, 0};
    // The whole picture goes in as one slice. sws_scale returns the output rows written, and any
    // count other than outHeight_ counts as failure.
    if (sws_scale(scaler_, picture->data, picture->linesize, 0, height_, planes, strides) != outHeight_)
        return false;
    const std::uint8_t* end = guard();
    if (std::any_of(end, end + kGuardBytes, [](std::uint8_t b) { return b != kGuardValue; })) {
        if (!overrunLogged_)
            LOG4CPLUS_ERROR(logger_, "the scaler wrote past the room after a " << outWidth_ << "x" << outHeight_
                                                                             << " picture; pictures of this size "
                                                                                "are not shown");
        // Set outside the check, so one overrun is logged per configuration until prepare changes
        // it.
        overrunLogged_ = true;
        return false;
    }
    converted_ = true;
    return true;
}

void BgraConverter::copyRows(std::uint8_t* destination, int pitch, int columns, int rows) const
{
    if (!converted_ || !destination || pitch <= 0)
        return;
    const std::size_t stride = rowStride(outWidth_);
    // Example: columns 800, outWidth_ 640, and a pitch that holds 700 pixels give 640 pixels
    // copied per row.
    const int pixels = std::min({columns, outWidth_, pitch / kBytesPerPixel});
    const int count = std::min(rows, outHeight_);
    if (pixels <= 0)
        return;
    const std::size_t bytes = static_cast<std::size_t>(pixels) * kBytesPerPixel;
    // Destination rows start at y * pitch and source rows at y * stride. Rows past outHeight_ in
    // the destination are left untouched.
    for (int y = 0; y < count; ++y)
        std::memcpy(destination + static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch),
                    buffer_ + static_cast<std::size_t>(y) * stride, bytes);
}

}  // namespace ZOR_Player
