/*
 * Starts the Python RTSP server as a child process, passing it the paths of the time-coded
 * recordings it serves, and reads its port from the line after "READY ". The other methods wait on
 * the child's output for a line with a given prefix. A std::runtime_error from that wait becomes
 * false or an empty path instead of escaping.
 */
#include "RtspServerProcess.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "TimeCodedRecording.h"

namespace {

// Python with the system's GStreamer bindings (the Debian packages).
const char* const kPython = "/usr/bin/python3";
// A new GStreamer registry may be built on the first start.
constexpr int kStartSeconds = 60;
// A short recording, for the mount that ends.
constexpr int kShortSeconds = 2;
// Number of slices asked for in the recording behind the h264-slices mount.
constexpr int kSlices = 4;

}  // namespace

// Delegates with the default Options: no authentication, the silent mount goes quiet after one
// second, the default recordings, not shared.
RtspServerProcess::RtspServerProcess() : RtspServerProcess(Options()) {}

RtspServerProcess::RtspServerProcess(const Options& options)
{
    TimeCodedRecording::Shape slices;
    slices.slices = kSlices;
    TimeCodedRecording::Shape shortOne;
    shortOne.seconds = kShortSeconds;
    std::ostringstream silent;
    // Formatted through a stream, so a value such as 0.5 is passed as "0.5" rather than with
    // std::to_string's six decimals.
    silent << options.silentAfter;
    // An empty h264 or mpeg4 option falls back to the time-coded default. The slices, short and
    // MJPEG recordings are always the defaults.
    std::vector<std::string> args = {kPython,
                                     LUMORRA_RTSP_SERVER,
                                     "--h264",
                                     options.h264.empty() ? TimeCodedRecording::path(Recordings::H264) : options.h264,
                                     "--h264-slices",
                                     TimeCodedRecording::path(slices),
                                     "--h264-short",
                                     TimeCodedRecording::path(shortOne),
                                     "--mpeg4",
                                     options.mpeg4.empty() ? TimeCodedRecording::path(Recordings::MPEG4) : options.mpeg4,
                                     "--mjpeg",
                                     TimeCodedRecording::path(Recordings::MJPEG),
                                     "--auth",
                                     options.auth,
                                     "--silent-after",
                                     silent.str()};
    // The user and password are passed only when some authentication is asked for.
    if (options.auth != "none")
        args.insert(args.end(), {"--user", options.user, "--password", options.password});
    if (options.shared)
        args.push_back("--shared");
    child_.reset(new ChildProcess(args));
    // std::stoi reads the port from the text after the prefix, so the constructor returns only
    // once the server has reported that it serves.
    port_ = std::stoi(child_->waitForLine("READY ", kStartSeconds));
}

bool RtspServerProcess::sawTeardown(int seconds)
{
    try {
        child_->waitForLine("TEARDOWN", seconds);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::string RtspServerProcess::describedPath(int seconds)
{
    return pathAfter("PATH DESCRIBE ", seconds);
}

std::string RtspServerProcess::askedPath(int seconds)
{
    return pathAfter("ASKED DESCRIBE ", seconds);
}

std::string RtspServerProcess::pathAfter(const std::string& prefix, int seconds)
{
    try {
        // Only std::runtime_error becomes an empty path; any other exception passes through to the
        // caller.
        return child_->waitForLine(prefix, seconds);
    } catch (const std::runtime_error&) {
        return std::string();
    }
}
