#pragma once

struct SwsContext;

namespace Platform {

// FFmpeg's scaler for one conversion, made again only when the conversion
// asked for changes: the one keeper of scalers of the display back-ends and
// the Direct3D layer. sws_getCachedContext cannot serve here: it compares the
// formats asked for with the ones the scaler keeps, and the scaler keeps BGRA
// for BGR0 (and the plain twin of a full-range format), so it made a new
// scaler for every picture.
//
// The full-range (JPEG) formats are converted as their plain twins with the
// full range set, on both sides, which is what FFmpeg makes of them itself;
// so FFmpeg neither warns about them nor makes a scaler anew for them. A
// plain YUV format that holds full-range samples (a surface filled from a
// full-range picture) is asked for with fullRange set.
//
// Owned by one converter, device or presenter; the owner serialises the calls.
class KeptScaler {
public:
    // What a scaler is made for; formats are AVPixelFormat values, method the
    // SWS_ flags.
    struct Conversion {
        int width = 0;
        int height = 0;
        int format = -1;
        int outWidth = 0;
        int outHeight = 0;
        int outFormat = -1;
        int method = 0;
        bool fullRange = false;  // the input's samples, whatever its format says
        bool operator==(const Conversion&) const = default;
    };

    KeptScaler() = default;
    ~KeptScaler();
    KeptScaler(const KeptScaler&) = delete;
    KeptScaler& operator=(const KeptScaler&) = delete;

    // The scaler for the conversion; null when FFmpeg cannot make it (a size
    // below 1, a format it cannot read or write, or its set-up failing).
    SwsContext* get(const Conversion& conversion);
    // Whether the last get made its scaler anew.
    bool madeAnew() const { return madeAnew_; }

    // The plain twin of a full-range (JPEG) format, and whether it was one.
    static int plainTwin(int format, bool& fullRange);

private:
    SwsContext* scaler_ = nullptr;
    Conversion conversion_;  // what scaler_ was made for
    bool madeAnew_ = false;
};

}  // namespace Platform
