#pragma once
#include <string>
#include <vector>

#include "ArchiveServerProcess.h"
#include "OneRecording.h"

// The stand-in archive server serving the H.264 test recording.
struct RecordingServer {
    explicit RecordingServer(const std::vector<std::string>& options = {}) : process(recording.folder(), options) {}
    int port() const { return process.port(); }
    std::vector<std::string> lines() const { return process.requestLines(); }

    OneRecording recording;
    ArchiveServerProcess process;
};
