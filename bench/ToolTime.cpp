/*
 * Runs the ffmpeg command with its output sent to a temporary log made by mkstemp, waits up to the
 * limit, then reads the log and removes it. A failed start, a nonzero status or a missing rtime
 * gives -1.
 */
#include "ToolTime.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "PeerProcess.h"

double ffmpegDecodeSeconds(const std::string& file, std::chrono::milliseconds limit)
{
    char log[] = "/tmp/lumorra-bench-ffmpeg-XXXXXX";
    const int fd = ::mkstemp(log);
    if (fd < 0)
        return -1;
    ::close(fd);
    // Starting at -1 means a thrown exception counts as failure.
    int status = -1;
    try {
        PeerProcess tool({"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-benchmark", "-threads", "1", "-i", file,
                          "-map", "0:v:0", "-f", "null", "-"},
                         log);
        status = tool.wait(limit);
    } catch (const std::exception&) {
    }
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(log);
    const std::size_t at = text.find("rtime=");
    if (status != 0 || at == std::string::npos)
        return -1;
    // The offset 6 skips "rtime=", and strtod stops at the first character that is not part of a
    // number.
    return std::strtod(text.c_str() + at + 6, nullptr);
}
