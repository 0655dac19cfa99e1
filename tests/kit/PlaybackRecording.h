#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Frame.h"

// Video recordings made by the ffmpeg tool for playback tests and benchmarks,
// with the display-order MD5 of every picture as ffmpeg's own decoder gives it,
// and their frames cut out of the archive stream by the archive filter.
class PlaybackRecording {
public:
    enum Codec { H264, H264_BFRAMES, MPEG4_BFRAMES, MJPEG };
    struct Shape {
        Codec codec = H264;
        int width = 640;
        int height = 360;
        int fps = 25;
        int gop = 25;
        int seconds = 4;
    };

    // Path of the recording (made once, cached in dir). Throws when ffmpeg fails.
    static std::string make(const std::string& dir, const Shape& shape);
    // MD5 of every decoded picture in display order (ffmpeg -f framemd5).
    static std::vector<std::string> oracle(const std::string& path);
    // The recording's frames as the archive filter cuts them from the archive
    // stream, ending with the end-of-recording frame.
    static std::vector<FramePtr> frames(const std::string& path, std::int64_t startMs);
    // MD5 of a picture's planes packed without padding, as framemd5 hashes them.
    static std::string md5(const struct AVFrame* picture);
    // CodecType of a codec (2, 3 or 4).
    static int codecType(Codec codec);
};
