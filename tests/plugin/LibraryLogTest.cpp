// The decoder library's and SDL's own lines go through the project's log, at
// their level, once per kind of line in a while, and never to standard error.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <boost/filesystem.hpp>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include "LibraryLog.h"
#include "Log.h"
#include "Timing.h"

namespace {

// av_log reads an AVClass pointer from the first member of the context, so this struct must keep
// cls first.
struct Probe {
    const AVClass* cls;
};
// The class name shows up as the "[probe]" prefix on each logged line.
const AVClass kProbeClass = [] {
    AVClass probe{};
    probe.class_name = "probe";
    probe.item_name = av_default_item_name;
    probe.version = LIBAVUTIL_VERSION_INT;
    return probe;
}();

std::vector<std::string> linesOf(const boost::filesystem::path& path)
{
    std::ifstream in(path.string());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(LibraryLog, LibraryLinesReachTheLogAtTheirLevelOnceInAWhileAndNotStandardError)
{
    // Full-length timing, so the fifty repeats below all fall inside the hold window.
    ZOR::Timing::set(1.0);
    const auto dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("lumorra-liblog-%%%%");
    const auto path = dir / "Lumorra.log";
    FB::Log::initLogging({{FB::LogMethod_File, path.string()}}, FB::LogLevel_Info);
    // The SDL output function is saved so it can be put back after the test.
    SDL_LogOutputFunction sdlBefore = nullptr;
    void* sdlData = nullptr;
    SDL_LogGetOutputFunction(&sdlBefore, &sdlData);
    const int levelBefore = av_log_get_level();
    // At INFO, the DEBUG line below is under the library's level and must not appear.
    av_log_set_level(AV_LOG_INFO);
    LibraryLog::install();

    // Anything that still reaches standard error is caught here and must come out empty.
    testing::internal::CaptureStderr();
    Probe probe{&kProbeClass};
    // A line in pieces, the prefix due at its start only.
    av_log(&probe, AV_LOG_ERROR, "bad %s", "slice");
    // The continuation joins the first piece, giving one line with a single prefix.
    av_log(&probe, AV_LOG_ERROR, " header\n");
    // The same line again and again: held back for a minute.
    for (int i = 0; i < 50; ++i)
        av_log(&probe, AV_LOG_ERROR, "bad slice header\n");
    av_log(&probe, AV_LOG_FATAL, "out of memory\n");
    av_log(&probe, AV_LOG_DEBUG, "below the library's level\n");
    // With no context there is no bracketed prefix, and the inner newline turns up as '?' in the
    // expected line.
    av_log(nullptr, AV_LOG_WARNING, "no context, a line\nbreak in it\n");
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "sdl says %d", 7);
    SDL_LogDebug(SDL_LOG_CATEGORY_APPLICATION, "below SDL's level");
    const std::string stderrText = testing::internal::GetCapturedStderr();

    // The callbacks are process-wide, so they are put back before any check can fail.
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(levelBefore);
    SDL_LogSetOutputFunction(sdlBefore, sdlData);
    FB::Log::stopLogging();

    EXPECT_EQ(stderrText, "");
    std::vector<std::string> own;
    for (const std::string& line : linesOf(path))
        if (line.find(" libav <> - ") != std::string::npos || line.find(" SDL <> - ") != std::string::npos)
            own.push_back(line.substr(line.find("] ") + 2));
    // The library's ERROR and WARNING come out as WARN, and FATAL comes out as ERROR.
    const std::vector<std::string> expected = {
        "WARN libav <> - [probe] bad slice header",
        "ERROR libav <> - [probe] out of memory",
        "WARN libav <> - no context, a line?break in it",
        "WARN SDL <> - sdl says 7",
    };
    EXPECT_EQ(own, expected);
    // The error_code overload keeps a failed clean-up from throwing.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(dir, ignored);
}

}  // namespace
