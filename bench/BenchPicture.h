#pragma once
#include <boost/shared_ptr.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "CAVFrame.h"
#include "tagRECT.h"

struct AVCodecContext;

// The picture the display benchmarks draw: planes back to back from data[0]
// as the players lay them out, filled with a pattern that no scaler shortcut
// can treat as flat.
class BenchPicture {
public:
    static boost::shared_ptr<ZOR::CAVFrame> make(int width, int height, AVPixelFormat format);
    // A decoder context that fixes the pictures' size and format, as a player
    // hands it to ConfigAPI; the caller frees it (avcodec_free_context).
    static AVCodecContext* context(int width, int height, AVPixelFormat format);
    // The picture area of a window at its top left, width x height, as the
    // benchmarks hand it to ConfigAPI (right and bottom only).
    static ZOR_Player::tagRECT area(int width, int height);
};
