#pragma once
#include <memory>
#include <string>

#include "ChildProcess.h"

// The RTSP camera stand-in (tools/rtsp-server, GStreamer's RTSP server) as a
// child process on 127.0.0.1 with a free port, serving the time-coded
// recordings: mounts h264, h264-slices, mpeg4, jpeg, h264-pcmu, h264-g726 (also
// as img/media.sav), h264-aac, silent and ends (see the script).
class RtspServerProcess {
public:
    struct Options {
        std::string auth = "none";  // "basic" or "digest" ask for the credentials below
        std::string user;
        std::string password;
        double silentAfter = 1.0;  // seconds the mount "silent" sends before it goes quiet
        std::string h264;          // another H.264 recording (Matroska) for the H.264 mounts
        std::string mpeg4;         // another MPEG-4 recording (Matroska) for the MPEG-4 mount
        bool shared = false;       // all clients of a mount receive the one stream it sends
    };

    // Returns once the server serves; throws std::runtime_error otherwise.
    explicit RtspServerProcess(const Options& options);
    RtspServerProcess();

    int port() const { return port_; }
    // True once the server reported a TEARDOWN within the given time.
    bool sawTeardown(int seconds);
    // The path of the next DESCRIBE the server answered ("/stream1"), or ""
    // when none came within the time. The server also serves the camera
    // makes' own paths (see the script).
    std::string describedPath(int seconds);
    // The same for the next DESCRIBE the server was asked, answered or refused.
    std::string askedPath(int seconds);

private:
    std::string pathAfter(const std::string& prefix, int seconds);

    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
};
