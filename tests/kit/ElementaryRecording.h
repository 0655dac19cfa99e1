#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Frame.h"

// Raw video elementary streams (H.264 Annex B, MPEG-4 Part 2) made by the
// ffmpeg tool and cached in the build tree, cut into their units, and a
// decoder that hashes the pictures of filtered frames the way ffmpeg's
// framemd5 does.
class ElementaryRecording {
public:
    struct Shape {
        bool h264 = true;
        bool bframes = false;
        int slices = 1;           // H.264 slices per picture
        std::string rate = "25";  // ffmpeg's -r
        int gop = 12;
        int frames = 30;
    };

    // Path of the stream (made once). Throws when ffmpeg fails.
    static std::string make(const Shape& shape);
    static std::string read(const std::string& path);
    // Annex B stream to its NAL units, start codes and trailing zeros removed.
    static std::vector<std::string> nalUnits(const std::string& stream);
    // MPEG-4 stream to its units, each beginning with its 00 00 01.
    static std::vector<std::string> startCodeUnits(const std::string& stream);
    // MD5 of every picture the frames decode to, in display order. chunks:
    // the decoder takes frames that may hold part of a picture.
    // source: when given, the index of the frame each picture came from.
    static std::vector<std::string> decode(const std::vector<FramePtr>& frames, bool h264, bool chunks,
                                           std::vector<std::size_t>* source = nullptr);
    // ffmpeg's framemd5 of a stream held in memory (written to a file of this
    // process's own for the tool).
    static std::vector<std::string> oracleOf(const std::string& stream, const std::string& extension);
};
