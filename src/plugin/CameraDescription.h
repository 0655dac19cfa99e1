#pragma once
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "BaseCameraDataHolder.h"

// What the page's "SRC" text says about one camera or archive session: the
// configured holder and the values the plug-in object keeps for itself. Built
// whole or not at all, so a failed set-up changes nothing in the plug-in.
struct CameraDescription {
    HolderPtr holder;
    std::string cameraName;
    int cameraType = 0;
    // The video port the page gave, or the one its codec chose (the make may
    // replace it in the holder).
    int videoPort = -1;
    int fps = 30;
    int gopsize = 30;
    bool ssl = false;
    // Set for the camera types that define them.
    boost::optional<boost::posix_time::ptime> archiveStart;
    boost::optional<boost::posix_time::ptime> seekPosition;

    // Parses the text and builds and configures the holder. A clip description
    // takes camera type 1 and the given range. Throws std::exception: a missing
    // required key (the key's name), a number that is not a plain decimal
    // integer, "Insufficient parameters", a malformed time, an address that is
    // not a host name or IP literal, the camera factory's errors.
    static CameraDescription parse(const std::string& text, bool clip, boost::posix_time::ptime clipStart,
                                   boost::posix_time::ptime clipEnd);

    // One line for the start-up log: the make, the camera type, protocol,
    // transport, codec, host and ports; never the login.
    std::string summary() const;

    // The CodecType whose name equals the text exactly; 0 for any other.
    static int codecTypeFromName(const std::string& name);
};
