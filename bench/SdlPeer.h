#pragma once
#include <boost/shared_ptr.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "CAVFrame.h"

// The SDL back-end as the display benchmarks' peer: it draws the same picture
// as the back-end measured, into its own window of the same size, in the same
// run. Called on the benchmark's thread, after the measured back-end closed.
class SdlPeer {
public:
    // Seconds per picture over `pictures` pictures after a warm-up of
    // `warmUp`, for a width x height picture shown in an area of half that
    // size; 0 when SDL could not be configured.
    static double secondsPerPicture(unsigned long window, int width, int height, AVPixelFormat format,
                                    const boost::shared_ptr<ZOR::CAVFrame>& picture, int warmUp, int pictures);
};
