#pragma once
#include <boost/shared_ptr.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "CAVFrame.h"

// A picture of that size and format as the players hand them over (planes
// back to back from data[0]) filled with a pattern that no scaler flattens.
boost::shared_ptr<ZOR::CAVFrame> makeBenchPicture(AVPixelFormat format, int width, int height);
