#pragma once
#include <string>

#include <boost/weak_ptr.hpp>

class BaseCameraDataHolder;

// The requests of the cameras that serve JPEG pictures and MJPEG streams
// from their web server (Foscam, Linudix, Panasonic, Sony), in one place:
// each writes only a stream request, accepts MPEG-4 by its filter without a
// stream to fetch, and has no H.264.
//
// Threads: the browser's, inside the holder's creation.
class HttpPictureRequests {
public:
    enum Make { FOSCAM, LINUDIX, PANASONIC, SONY };

    // The make's size parameter for the holder's resolution text; the
    // make's default without a quality word or a holder. Sony has none.
    static std::string size(Make make, const boost::weak_ptr<BaseCameraDataHolder>& holder);
    // The make's configuration of the holder; nothing when it is gone.
    static void configure(Make make, const boost::weak_ptr<BaseCameraDataHolder>& holder);
};
