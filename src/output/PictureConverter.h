#pragma once
#include <cstddef>
#include <cstdint>

#include <log4cplus/logger.h>

#include "KeptScaler.h"

struct AVFrame;

namespace ZOR_Player {

// The one picture converter of the display back-ends: converts and scales
// decoded pictures with FFmpeg's scaler, keeping the scaler made for the last
// sizes, formats and method while the pictures keep them, and fits window
// sizes to a picture's aspect.
//
// The full-range (JPEG) formats are converted with their range, as
// Platform::KeptScaler, which keeps the scaler, converts them.
//
// Two ways out: convert() to BGRA (bytes B, G, R, A) in memory of its own,
// from which copyRows() copies into a texture's rows, and scale() into planes
// the caller owns, in any format.
//
// FFmpeg's scaler writes whole blocks of pixels (16 with the x86 code) and so
// runs up to a block past the end of a row whose width is not a multiple of
// it. In the BGRA memory each row is padded to kRowAlignment bytes and
// kTailSlack bytes follow the last row, so what it writes past a row lands in
// memory of ours; kGuardBytes of a known pattern after that room are checked
// after each conversion, and a scaler that reached them has its picture
// refused.
//
// One thread at a time: the owner serialises the calls (the SDL back-end
// under its class mutex, the player's decoder thread, one call of ScaleImage).
class PictureConverter {
public:
    static constexpr int kBytesPerPixel = 4;  // BGRA
    static constexpr std::size_t kRowAlignment = 64;  // bytes: a block of 16 pixels, a cache line
    static constexpr std::size_t kTailSlack = 256;    // bytes after the last row: four times the widest overrun seen
    static constexpr std::size_t kGuardBytes = 64;    // bytes checked after each conversion
    static constexpr std::uint8_t kGuardValue = 0xA5; // never a whole converted pixel: alpha is 0xFF

    struct Size {
        int width = 0;
        int height = 0;
    };

    // A part of a picture, in its pixels.
    struct Region {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    // Bytes from one converted BGRA row to the next for a width in pixels.
    static std::size_t rowStride(int width);
    // The largest box of the given aspect (width / height, above 0) inside
    // width x height: one side stays, the other shrinks (truncated).
    static Size fitAspect(int width, int height, float aspect);

    PictureConverter();
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Converts the picture, width x height pixels in format (an
    // AVPixelFormat), to outWidth x outHeight BGRA pixels, the alpha opaque,
    // bilinear. False when FFmpeg cannot convert between them (its log
    // receives "Cannot initialize the conversion context"), memory runs out,
    // or the scaler wrote past the room it has; nothing converted is kept then.
    bool convert(const AVFrame* picture, int width, int height, int format, int outWidth, int outHeight);
    // The same for a region of the picture only: the region is clipped to the
    // picture and widened to whole chroma samples (its left and top edges
    // move back to the nearest sample boundary); for formats whose pixels are
    // bits it spans whole rows. The region's pixels are read in place.
    bool convert(const AVFrame* picture, int width, int height, int format, Region region, int outWidth,
                 int outHeight);

    // The region of a width x height picture in format that convert() reads
    // for the region asked for: clipped and widened as said above.
    static Region readableRegion(int width, int height, int format, Region region);

    // Copies the converted picture into rows pitch bytes apart: at most rows
    // rows of at most columns pixels, so a destination smaller than the
    // picture is never written past. Nothing when no picture is converted.
    void copyRows(std::uint8_t* destination, int pitch, int columns, int rows) const;
    // The converted picture in place, rowStride(width) bytes from row to row;
    // null when nothing is converted. Valid until the next conversion.
    const std::uint8_t* pixels() const { return converted_ ? buffer_ : nullptr; }

    // Scales the picture (width x height in format) into the caller's planes
    // and line sizes: outWidth x outHeight in outFormat, by method (an
    // SWS_ flag such as SWS_BICUBIC). The planes must hold that picture. False
    // when FFmpeg cannot convert between them (its log receives "Cannot
    // initialize the conversion context") or the scaler fails.
    bool scale(const AVFrame* picture, int width, int height, int format, std::uint8_t* const planes[],
               const int lineSizes[], int outWidth, int outHeight, int outFormat, int method);

private:
    // The scaler for the conversion, or null after saying why not in FFmpeg's log.
    SwsContext* prepareScaler(const Platform::KeptScaler::Conversion& conversion);
    bool prepareBuffer(int outWidth, int outHeight);
    std::uint8_t* guard() const;

    Platform::KeptScaler scaler_;
    // BGRA memory: rows, slack, guard; av_malloc'd, made for outWidth x outHeight.
    std::uint8_t* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    int outWidth_ = 0;
    int outHeight_ = 0;
    bool converted_ = false;
    bool overrunLogged_ = false;
    log4cplus::Logger logger_;
};

}  // namespace ZOR_Player
