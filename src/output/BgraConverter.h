#pragma once
#include <cstddef>
#include <cstdint>

#include <log4cplus/logger.h>

struct AVFrame;
struct SwsContext;

namespace ZOR_Player {

// Converts decoded pictures to BGRA (bytes B, G, R, A) of the display size in
// memory of its own, from which the SDL back-end copies the rows into its
// texture.
//
// FFmpeg's scaler writes whole blocks of pixels (16 with the x86 code) and so
// runs up to a block past the end of a row whose width is not a multiple of
// it. Here each row is padded to kRowAlignment bytes and kTailSlack bytes
// follow the last row, so what it writes past a row lands in memory of ours;
// kGuardBytes of a known pattern after that room are checked after each
// conversion, and a scaler that reached them has its picture refused.
//
// The scaler and the buffer are made for one size and format and kept while
// the pictures keep them. One thread at a time (the back-end calls it under
// its class mutex).
class BgraConverter {
public:
    static constexpr int kBytesPerPixel = 4;
    static constexpr std::size_t kRowAlignment = 64;  // bytes: a block of 16 pixels, a cache line
    static constexpr std::size_t kTailSlack = 256;    // bytes after the last row: four times the widest overrun seen
    static constexpr std::size_t kGuardBytes = 64;    // bytes checked after each conversion
    static constexpr std::uint8_t kGuardValue = 0xA5; // never a whole converted pixel: alpha is 0xFF

    // Bytes from one converted row to the next for a width in pixels.
    static std::size_t rowStride(int width);

    BgraConverter();
    ~BgraConverter();
    BgraConverter(const BgraConverter&) = delete;
    BgraConverter& operator=(const BgraConverter&) = delete;

    // Converts the picture, width x height pixels in format (an
    // AVPixelFormat), to outWidth x outHeight BGRA pixels, the alpha opaque.
    // False when FFmpeg cannot convert between them (its log receives "Cannot
    // initialize the conversion context"), memory runs out, or the scaler
    // wrote past the room it has; nothing converted is kept then.
    bool convert(const AVFrame* picture, int width, int height, int format, int outWidth, int outHeight);

    // Copies the converted picture into rows pitch bytes apart: at most rows
    // rows of at most columns pixels, so a destination smaller than the
    // picture is never written past. Nothing when no picture is converted.
    void copyRows(std::uint8_t* destination, int pitch, int columns, int rows) const;

private:
    bool prepare(int width, int height, int format, int outWidth, int outHeight);
    std::uint8_t* guard() const;

    SwsContext* scaler_ = nullptr;
    // What the scaler and the buffer were made for.
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
    int outWidth_ = 0;
    int outHeight_ = 0;
    std::uint8_t* buffer_ = nullptr;  // av_malloc'd: rows, slack, guard
    std::size_t capacity_ = 0;
    bool converted_ = false;
    bool overrunLogged_ = false;
    log4cplus::Logger logger_;
};

}  // namespace ZOR_Player
