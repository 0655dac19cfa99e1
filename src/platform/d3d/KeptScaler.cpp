/*
 * Keeps one swscale context together with the seven parameters it was made for, and makes a new
 * one only when a call asks for a different conversion.
 */
#include "KeptScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace D3D9 {

KeptScaler::~KeptScaler()
{
    sws_freeContext(scaler_);
}

SwsContext* KeptScaler::get(int width, int height, AVPixelFormat format, int outWidth, int outHeight,
                            AVPixelFormat outFormat, int method)
{
    const Conversion conversion{width, height, format, outWidth, outHeight, outFormat, method};
    if (scaler_ && conversion == conversion_)
        return scaler_;
    sws_freeContext(scaler_);
    scaler_ = sws_getContext(width, height, format, outWidth, outHeight, outFormat, method, nullptr, nullptr, nullptr);
    // Cleared on failure, so the kept parameters never describe a null scaler.
    conversion_ = scaler_ ? conversion : Conversion{};
    return scaler_;
}

}  // namespace D3D9
