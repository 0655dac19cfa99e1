#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <log4cplus/logger.h>

struct AVFrame;

namespace ZOR_Player {

// What the archive player's saving threads share: the suggested file name,
// the JPEG of a decoded picture, and asking the user for a path and writing
// the bytes there. Pure helpers and blocking calls, for any thread but the
// browser's (the dialog and the message box block until the user answers).
class SaveToFile {
public:
    enum Kind { PICTURE, CLIP };
    // A decoder time base that is not valid.
    static constexpr int kDefaultTimeBaseDen = 25;
    // Fixed quantiser of the JPEG encoder (fine quality, as the player always saved).
    static constexpr int kJpegQuantiser = 3;

    // Boost's ISO extended time: the fraction only when it is not zero;
    // "not-a-date-time" when not set.
    static std::string TimeText(const boost::posix_time::ptime& time);
    // name + "_" + the time text + tail, with "/" and NUL taken out of the
    // page's text so that the name names no folder.
    static std::string SuggestedName(const std::string& name, const boost::posix_time::ptime& time,
                                      const std::string& tail);

    // The picture as a JPEG: converted to full-range 4:2:0 whatever the decoder
    // gave, then encoded with the MJPEG encoder at a fixed quantiser. Empty on
    // failure, with the reason in why. timeBase: the decoder's; not valid
    // (either part below 1) gives 1/25.
    static std::vector<std::uint8_t> EncodeJpeg(const AVFrame* picture, int timeBaseNum, int timeBaseDen,
                                                std::string& why);

    // Asks for a path with the save dialog (owned by window), then writes the
    // bytes: true when all were written. No window or a cancelled dialog:
    // false, nothing written. A file that cannot be created or written in
    // full is removed and the message box says so.
    static bool Save(unsigned long window, Kind kind, const std::string& suggested, const std::uint8_t* data,
                     std::size_t size, const log4cplus::Logger& logger);

    // Writes the whole block to path (replacing a file there), continuing
    // short writes; on any failure the partial file is removed. False then.
    static bool WriteAll(const std::string& path, const std::uint8_t* data, std::size_t size);
};

}  // namespace ZOR_Player
