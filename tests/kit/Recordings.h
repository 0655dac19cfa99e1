#pragma once
#include <string>
#include <vector>

// Recordings made by the ffmpeg tool at test time, cached in the build tree.
class Recordings {
public:
    enum Kind { H264, MPEG4, MJPEG, G711, G726 };
    // Path of the recording, made on first use. Throws when ffmpeg fails.
    static std::string path(Kind kind);
    // Runs a program with an argument list; returns its standard output, and
    // its exit status through status.
    static std::string run(const std::vector<std::string>& args, int& status);
};
