#pragma once
#include <boost/shared_ptr.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "CAVFrame.h"

// The picture the display benchmarks draw: planes back to back from data[0]
// as the players lay them out, filled with a pattern that no scaler shortcut
// can treat as flat.
class BenchPicture {
public:
    static boost::shared_ptr<ZOR::CAVFrame> make(int width, int height, AVPixelFormat format);
};
