#pragma once
#include <mutex>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "PictureConverter.h"

struct AVBufferPool;
struct AVBufferRef;
struct AVFrame;

namespace ZOR_Player {

// Copies decoded pictures into pictures the player owns, all of one geometry:
// the first picture fixes width, height and pixel format, and a later picture
// of another size or format is converted to it. The decoder thread copies; the
// geometry may be read from any thread.
//
// A picture that has to be copied or converted gets its buffer from a pool
// sized for the geometry, made on first need and made afresh when the
// geometry changes; the buffer goes back to the pool when the last holder
// frees the picture, so after warm-up copying allocates no picture buffer.
// A pool outlives the copier while pictures of it are held.
class PictureCopier {
public:
    struct Geometry {
        int width = 0;
        int height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        bool valid() const { return width > 0 && height > 0 && format != AV_PIX_FMT_NONE; }
        bool operator==(const Geometry&) const = default;
    };

    PictureCopier() = default;
    PictureCopier(const PictureCopier&) = delete;
    PictureCopier& operator=(const PictureCopier&) = delete;
    // Called once no thread copies any more.
    ~PictureCopier();

    // A new picture with the decoded picture's content and pts, or null when it
    // cannot be made. A reference-counted picture of the fixed geometry hands
    // its buffers over (decoded is left empty; the decoder's own pool takes
    // them back once the picture is freed); any other is copied or converted
    // into one buffer of the pool (buf[0], planes from data[0]).
    AVFrame* Copy(AVFrame* decoded);

    Geometry geometry() const;
    // Forgets the geometry: the next picture fixes it again.
    void Reset();

private:
    // A buffer of the pool for target, the pool made afresh when target is
    // not the geometry it was made for; null when none can be had.
    AVBufferRef* PooledBuffer(const Geometry& target);

    mutable std::mutex mutex_;
    Geometry geometry_;
    PictureConverter converter_;  // the copying thread's
    // The copying thread's: the pool and the geometry it serves.
    AVBufferPool* pool_ = nullptr;
    Geometry pooled_;
};

}  // namespace ZOR_Player
