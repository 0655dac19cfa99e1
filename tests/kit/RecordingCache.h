#pragma once
#include <functional>
#include <string>
#include <vector>

// Recordings made by the ffmpeg tool once and kept in a folder for later runs.
class RecordingCache {
public:
    // ffmpeg's input and encoding options for a recording (the output file
    // is added after them).
    typedef std::function<std::vector<std::string>()> Options;

    // The path of the recording called name in the folder (made when
    // missing): made by ffmpeg with the options options gives, when it is not
    // there yet. One thread makes a recording at a time; ffmpeg writes a file
    // of this process's own that is renamed once complete, so no test sees a
    // recording half made. Throws std::runtime_error when ffmpeg fails.
    static std::string path(const std::string& folder, const std::string& name, const Options& options);
};
