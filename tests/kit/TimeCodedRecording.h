#pragma once
#include <functional>
#include <string>

#include "Recordings.h"

// Recordings whose pictures tell their own frame number: each picture is a
// grid of flat black and white blocks, 3 rows of 6. The first two rows hold
// the number's 12 bits (bit c + 6 r at row r, column c; white is 1); the third
// row holds, at column c, the inverse of bit c xor bit c + 6, so a black
// screen, a torn picture or a grey one never reads as a number.
//
// 320x240 at 10 pictures a second, a key picture every 10 (one-second
// groups), 25 seconds long: picture N is at N * 100 ms from the start.
class TimeCodedRecording {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kFps = 10;
    static constexpr int kGop = 10;
    static constexpr int kSeconds = 25;
    static constexpr int kFrames = kFps * kSeconds;
    static constexpr int kRows = 3;
    static constexpr int kColumns = 6;

    // What a recording other than the standard one looks like.
    struct Shape {
        Recordings::Kind kind = Recordings::H264;
        int width = kWidth, height = kHeight;
        int seconds = kSeconds;
        int firstNumber = 0;  // the number of its first picture
        int noise = 0;        // amplitude of a fixed noise pattern over the grid (fills key pictures)
        int quantizer = 0;    // H.264 only: a fixed quantizer instead of the default quality
        bool audio = false;   // a G.711 sound track besides the pictures
        int slices = 1;       // H.264 only: slices a picture
    };
    // Below this size a picture cannot hold the grid: it is plain white.
    static constexpr int kGridMinWidth = 48;
    static constexpr int kGridMinHeight = 24;

    // The recording for a video kind (H264, MPEG4 or MJPEG), made on first use
    // and kept with the other test recordings. Throws when ffmpeg fails.
    static std::string path(Recordings::Kind kind);
    static std::string path(const Shape& shape);

    // The frame number shown by a picture of the given size, from its
    // brightness (0 to 255) at a point; -1 when any block centre is neither
    // clearly black nor clearly white, or the check row does not match.
    static int decode(int width, int height, const std::function<int(int x, int y)>& brightness);

    // An ffmpeg lavfi source of the grid alone, width x height (at least the
    // grid's minimum), fps pictures a second for seconds, numbered from
    // firstNumber; pixel format yuv444p.
    static std::string gridSource(int width, int height, int fps, int seconds, int firstNumber = 0);
};
