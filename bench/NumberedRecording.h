#pragma once
#include <string>

// The recording the playback benchmarks play: 1080p25 H.264 with B-frames
// (two between reference pictures, as a camera's main profile makes them),
// one-second groups (a key picture on every whole second, none on scene
// changes), over a moving test pattern that keeps encoder and decoder as busy
// as a camera's picture does (about 5.6 Mbit/s). Its top-left corner,
// kGridWidth x kGridHeight, carries the picture's own number as
// TimeCodedRecording's grid, so reading the screen tells which picture a
// player shows: picture N is at N / kFps seconds.
class NumberedRecording {
public:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;
    static constexpr int kFps = 25;
    static constexpr int kSeconds = 30;
    static constexpr int kGridWidth = 480;
    static constexpr int kGridHeight = 240;

    // The recording in the folder, made on first use (about 20 s of the
    // ffmpeg tool); its file name without extension is its camera's name.
    // Throws std::runtime_error when ffmpeg fails.
    static std::string path(const std::string& folder);
    static std::string camera();
};
