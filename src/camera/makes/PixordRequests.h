#pragma once
#include <string>

#include <boost/weak_ptr.hpp>

class BaseCameraDataHolder;

// The requests and picture size words of the Pixord video servers and
// cameras, in one place. Every Pixord stream comes over HTTP.
//
// Threads: the browser's, inside the holder's creation.
class PixordRequests {
public:
    enum Requests { P4000, P41X };
    enum Sizes { P4000_FORMAT, P415_SIZE, P416_SIZE };

    // The size or format word for the holder's resolution text; the default
    // without a quality word or a holder.
    static std::string size(Sizes sizes, const boost::weak_ptr<BaseCameraDataHolder>& holder);
    // The configuration of the holder with the given size word; nothing
    // when it is gone. The P4000's MJPEG stream first makes a frame rate
    // below 1 in the holder's record 1.
    static void configure(Requests requests, const boost::weak_ptr<BaseCameraDataHolder>& holder,
                          const std::string& size);
    // The P4000's pause between MJPEG pictures, in hundredths of a second,
    // for fps of at least 1: 1 / (fps * 0.01) truncated (3 for 30, 100 for
    // 1, 0 above 100).
    static int delayOf(int fps);
};
