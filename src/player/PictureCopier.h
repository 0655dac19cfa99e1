#pragma once
#include <mutex>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "PictureConverter.h"

struct AVFrame;

namespace ZOR_Player {

// Copies decoded pictures into pictures the player owns, all of one geometry:
// the first picture fixes width, height and pixel format, and a later picture
// of another size or format is converted to it. The decoder thread copies; the
// geometry may be read from any thread.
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

    // A new picture with the decoded picture's content and pts, or null when it
    // cannot be made. A picture of the fixed geometry takes over the decoded
    // picture's buffers (decoded is left empty); any other is converted into
    // one block at data[0].
    AVFrame* Copy(AVFrame* decoded);

    Geometry geometry() const;
    // Forgets the geometry: the next picture fixes it again.
    void Reset();

private:
    mutable std::mutex mutex_;
    Geometry geometry_;
    PictureConverter converter_;  // the copying thread's
};

}  // namespace ZOR_Player
