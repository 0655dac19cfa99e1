#pragma once
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "IFilter.h"

class BaseCameraDataHolder;

// What the camera makes share: their requests are tables, one row per codec
// a make handles, with request patterns whose "{channel}", "{fps}", "{size}"
// and "{delay}" take the holder's values; everything else in a pattern goes
// out byte for byte. The quality words of the page's resolution text map to
// a make's own size words through a QualityWords row.
//
// Threads: the browser's, inside the holder's creation; nothing is shared.
class CameraMake {
public:
    // The make's answer to each quality word, compared exactly, case
    // included; other for any other text and for a holder that is gone.
    struct QualityWords {
        const char* low;
        const char* medium;
        const char* high;
        const char* mega;
        const char* other;
    };

    // The requests of one codec; null stands for an empty request.
    struct RequestRow {
        int codecType;
        const char* setup;
        const char* stream;
    };
    typedef std::vector<RequestRow> Requests;

    // The values a pattern can name.
    struct Values {
        int channel = 0;
        int fps = 0;
        std::string size;
        int delay = 0;
    };

    static std::string sizeFor(const std::string& resolutionText, const QualityWords& words);
    // The pattern with its placeholders replaced; each value percent-encoded,
    // so no value can add a path, query key or request line.
    static std::string fill(const char* pattern, const Values& values);
    // The configuration every camera make shares: the three requests
    // cleared; for a codec with a row, the codec's filter and the row's
    // requests, and for JPEG the admin port as video port (single pictures
    // come from the camera's web server); for a codec without one, no video
    // filter. Then the five session commands.
    static void configure(BaseCameraDataHolder& holder, const Requests& rows, const Values& values);
    // JPEG: the JPEG playback filter; MJPEG: the MJPEG filter cutting at the
    // holder's header delimiter; MPEG-4 and H.264: their filters with the
    // holder's filter option; null for any other codec.
    static boost::shared_ptr<IFilter> filterFor(const BaseCameraDataHolder& holder);
    // stop, play, seek, pause and getFrames with the archive server's
    // prefixes, in this order; a name already there keeps its prefix.
    static void addSessionCommands(BaseCameraDataHolder& holder);
};
