/*
 * Keeps one FFmpeg scaler and reuses it as long as each requested conversion equals the one it was
 * made for. Any change frees the old scaler and builds a new one through the option interface.
 * Building it that way lets full-range formats be passed as their plain twins, with the range
 * flags set explicitly.
 */
#include "KeptScaler.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace Platform {

KeptScaler::~KeptScaler()
{
    sws_freeContext(scaler_);
}

int KeptScaler::plainTwin(int format, bool& fullRange)
{
    fullRange = true;
    switch (static_cast<AVPixelFormat>(format)) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: break;
    }
    // Any other format, including a plain one holding full-range samples, comes back unchanged
    // with false; the Conversion's fullRange flag covers that case.
    fullRange = false;
    return format;
}

SwsContext* KeptScaler::get(const Conversion& conversion)
{
    // Cleared first, so madeAnew is false after both a reuse and a failure.
    madeAnew_ = false;
    if (scaler_ && conversion == conversion_)
        return scaler_;
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    // Reset before any early return, so a failed conversion is never taken as kept, and the next
    // get with the same values tries to build again.
    conversion_ = Conversion{};
    if (conversion.width <= 0 || conversion.height <= 0 || conversion.outWidth <= 0 || conversion.outHeight <= 0)
        return nullptr;
    bool sourceFull = false, outFull = false;
    const AVPixelFormat source = static_cast<AVPixelFormat>(plainTwin(conversion.format, sourceFull));
    const AVPixelFormat out = static_cast<AVPixelFormat>(plainTwin(conversion.outFormat, outFull));
    if (!sws_isSupportedInput(source) || !sws_isSupportedOutput(out))
        return nullptr;
    SwsContext* scaler = sws_alloc_context();
    if (!scaler)
        return nullptr;
    av_opt_set_int(scaler, "srcw", conversion.width, 0);
    av_opt_set_int(scaler, "srch", conversion.height, 0);
    av_opt_set_int(scaler, "src_format", source, 0);
    av_opt_set_int(scaler, "dstw", conversion.outWidth, 0);
    av_opt_set_int(scaler, "dsth", conversion.outHeight, 0);
    av_opt_set_int(scaler, "dst_format", out, 0);
    av_opt_set_int(scaler, "sws_flags", conversion.method, 0);
    // Example: YUVJ420P input is set up as YUV420P with src_range 1; plain YUV420P with fullRange
    // set also gets src_range 1.
    av_opt_set_int(scaler, "src_range", sourceFull || conversion.fullRange ? 1 : 0, 0);
    av_opt_set_int(scaler, "dst_range", outFull ? 1 : 0, 0);
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        sws_freeContext(scaler);
        return nullptr;
    }
    scaler_ = scaler;
    conversion_ = conversion;
    madeAnew_ = true;
    return scaler_;
}

}  // namespace Platform
