#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace D3D9 {

// FFmpeg's scaler for one conversion, made again only when the conversion
// asked for changes. sws_getCachedContext cannot serve here: it compares the
// formats asked for with the ones the scaler keeps, and the scaler keeps BGRA
// for BGR0 (and the plain twin of a full-range format), so it made a new
// scaler for every picture. Owned by one device or presenter; the owner
// serialises the calls.
class KeptScaler {
public:
    KeptScaler() = default;
    ~KeptScaler();
    KeptScaler(const KeptScaler&) = delete;
    KeptScaler& operator=(const KeptScaler&) = delete;

    // The scaler for width x height in format to outWidth x outHeight in
    // outFormat by method (SWS_ flags); null when FFmpeg cannot make it.
    SwsContext* get(int width, int height, AVPixelFormat format, int outWidth, int outHeight, AVPixelFormat outFormat,
                    int method);

private:
    struct Conversion {
        int width = 0;
        int height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        int outWidth = 0;
        int outHeight = 0;
        AVPixelFormat outFormat = AV_PIX_FMT_NONE;
        int method = 0;
        bool operator==(const Conversion&) const = default;
    };

    SwsContext* scaler_ = nullptr;
    Conversion conversion_;  // what scaler_ was made for
};

}  // namespace D3D9
