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
    // The same with TimeCodedRecording's grid for number in its top-left
    // gridWidth x gridHeight pixels (black and white, no colour), for a
    // reader of the screen to tell which picture is shown. Planar YUV formats.
    static boost::shared_ptr<ZOR::CAVFrame> make(int width, int height, AVPixelFormat format, int number,
                                                 int gridWidth, int gridHeight);
    // A decoder context that fixes the pictures' size and format, as a player
    // hands it to ConfigAPI; the caller frees it (avcodec_free_context).
    static AVCodecContext* context(int width, int height, AVPixelFormat format);
    // The picture area of a window at its top left, width x height, as the
    // benchmarks hand it to ConfigAPI (right and bottom only).
    static ZOR_Player::tagRECT area(int width, int height);
};
